"""Reads a file zylcam grab wrote as the field's readers do, and prints what they see, one fact a line:
OME-TIFF with tifffile (and the 2016-06 schema when it is given and present), OME-Zarr with zarr 2.13
as a reader only. Frames named on the command line are written raw (little-endian 16-bit) to OUT/N.raw."""
import json
import pathlib
import sys
import xml.etree.ElementTree as ET


def tiff(path, out, frames, schema):
    import tifffile
    with tifffile.TiffFile(path) as tif:
        print("ome", tif.is_ome)
        series = tif.series[0]
        print("axes", series.axes)
        print("shape", *series.shape)
        print("dtype", series.dtype)
        xml = tif.ome_metadata
        pixels = series.asarray()
    ns = {"o": "http://www.openmicroscopy.org/Schemas/OME/2016-06"}
    root = ET.fromstring(xml)
    detector = root.find("o:Instrument/o:Detector", ns)
    print("model", detector.get("Model"))
    print("serial", detector.get("SerialNumber"))
    planes = root.findall("o:Image/o:Pixels/o:Plane", ns)
    print("deltat", *[p.get("DeltaT") + p.get("DeltaTUnit") for p in planes])
    print("exposure", *[p.get("ExposureTime") + p.get("ExposureTimeUnit") for p in planes])
    records = [{m.get("K"): m.text for m in a.iter("{%s}M" % ns["o"])}
               for a in root.findall("o:StructuredAnnotations/o:MapAnnotation", ns)]
    print("images", *[r["image"] for r in records])
    print("lost", *[r["lost"] for r in records])
    if schema:
        if pathlib.Path(schema).is_file():
            import xmlschema
            print("schema", "valid" if xmlschema.XMLSchema(schema).is_valid(xml) else "invalid")
        else:
            print("schema", "absent")
    for k in frames:
        (out / f"{k}.raw").write_bytes(pixels[k - 1].astype("<u2").tobytes())


def store(path, out, frames):
    import zarr
    group = zarr.open_group(path, mode="r")
    attrs = group.attrs.asdict()
    multiscales = attrs["multiscales"][0]
    print("version", multiscales["version"])
    print("axes", *[a["name"] + ":" + a["type"] for a in multiscales["axes"]])
    print("datasets", *[d["path"] for d in multiscales["datasets"]])
    array = group[multiscales["datasets"][0]["path"]]
    print("shape", *array.shape)
    print("chunks", *array.chunks)
    print("dtype", array.dtype.str)
    print("compressor", json.dumps(array.compressor.get_config() if array.compressor else None, sort_keys=True))
    with open(pathlib.Path(path) / "0" / ".zarray") as f:
        print("separator", json.load(f)["dimension_separator"])
    z = attrs["zylcam"]
    print("model", z["model"])
    print("serial", z["serial_number"])
    print("bits", z["significant_bits"])
    print("images", *[r["image"] for r in z["frames"]])
    print("lost", *[r["lost"] for r in z["frames"]])
    for level in multiscales["datasets"][1:]:
        print("level", level["path"], *group[level["path"]].shape)
    for k in frames:
        (out / f"{k}.raw").write_bytes(array[k - 1].astype("<u2").tobytes())


def main():
    kind, path, out = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
    frames = [int(a) for a in sys.argv[4:] if a.isdigit()]
    schema = next((a[len("--schema="):] for a in sys.argv[4:] if a.startswith("--schema=")), "")
    if kind == "tiff":
        tiff(path, out, frames, schema)
    else:
        store(path, out, frames)


main()
