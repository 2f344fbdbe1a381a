"""zylcam.save to OME-Zarr, read back with Debian's zarr 2.13 and with a Dask array over it."""
import json

import numpy as np
import pytest
import zylcam

try:
    import zarr
except ImportError:  # the 32-bit interpreter has no zarr: every test says so
    zarr = None

# Skipped test by test, not as a module, so that a run of this file alone counts its tests.
pytestmark = [pytest.mark.skipif(zarr is None, reason="zarr is not installed (python3-zarr)"),
              pytest.mark.skipif(not hasattr(zylcam, "save") or not zylcam._zylcam.zarr_available,
                                 reason="this build has no OME-Zarr (libblosc-dev)")]
START_US = 1798140053123456


def stack_of(frames=4, height=6, width=10):
    n = frames * height * width
    return (np.arange(n, dtype=np.uint32) * 2654435761 % 4096).astype(np.uint16).reshape(frames, height, width)


def records_of(frames):
    return [{"image": 3 + i, "time_us": START_US + i * 10000, "exposure_ns": 10000000, "region": (1, 1, 10, 6),
             "data_format": 0x0107, "lost": 2 * i} for i in range(frames)]


@pytest.mark.parametrize("compress,cname,clevel,shuffle", [
    (None, "lz4", 5, 2), ("zstd", "zstd", 1, 2), ("zstd:5", "zstd", 5, 2), ("lz4", "lz4", 5, 2), ("lz4:1", "lz4", 1, 2),
    ("lz4,shuffle", "lz4", 5, 1), ("zstd:3,noshuffle", "zstd", 3, 0), ("none", None, None, None)])
def test_the_store_reads_back_with_its_shape_dtype_pixels_and_compressor(tmp_path, compress, cname, clevel, shuffle):
    stack = stack_of()
    path = tmp_path / "run.ome.zarr"
    assert zylcam.save(path, stack, records_of(4), compress=compress, threads=3) == 4
    group = zarr.open_group(str(path), mode="r")
    a = group["0"]
    assert a.shape == (4, 6, 10)
    assert a.chunks == (1, 6, 10)
    assert a.dtype == np.dtype("<u2")
    np.testing.assert_array_equal(a[:], stack)
    meta = json.loads((path / "0" / ".zarray").read_text())
    assert meta["dimension_separator"] == "/"
    assert (path / "0" / "3" / "0" / "0").is_file()
    if cname is None:
        assert meta["compressor"] is None
    else:
        assert {k: meta["compressor"][k] for k in ("id", "cname", "clevel", "shuffle")} == {
            "id": "blosc", "cname": cname, "clevel": clevel, "shuffle": shuffle}


def test_the_attributes_hold_the_multiscales_and_every_frame_record(tmp_path):
    path = tmp_path / "attrs.ome.zarr"
    zylcam.save(path, stack_of(), records_of(4), camera={"model": 'cam "x"', "serial_number": "17",
                                                         "data_format": 0x0107})
    attrs = zarr.open_group(str(path), mode="r").attrs.asdict()
    assert attrs["multiscales"] == [{
        "version": "0.4", "name": "attrs.ome.zarr",
        "axes": [{"name": "t", "type": "time", "unit": "second"}, {"name": "y", "type": "space"},
                 {"name": "x", "type": "space"}],
        "datasets": [{"path": "0", "coordinateTransformations": [{"type": "scale", "scale": [0.01, 1, 1]}]}]}]
    z = attrs["zylcam"]
    assert {k: z[k] for k in ("model", "serial_number", "data_format", "significant_bits")} == {
        "model": 'cam "x"', "serial_number": "17", "data_format": "0x0107", "significant_bits": 12}
    assert [f["image"] for f in z["frames"]] == [3, 4, 5, 6]
    assert z["frames"][1] == {"image": 4, "time": "2026-12-24T19:20:53.133456Z", "exposure_ns": 10000000,
                              "delay_ns": 0, "region": [1, 1, 10, 6], "width": 10, "height": 6,
                              "data_format": "0x0107", "double_image": False, "lost": 2}


def test_the_binned_level_holds_2x2_means(tmp_path):
    stack = np.zeros((2, 4, 6), dtype=np.uint16)
    stack[0, :2, :2] = [[1, 2], [3, 5]]      # 11 / 4 = 2.75: rounds to 3
    stack[1, 2:, 4:] = [[4095, 4095], [4095, 4094]]
    stack[:, 3, 5] += 0
    path = tmp_path / "binned.ome.zarr"
    zylcam.save(path, stack, binned=True)
    group = zarr.open_group(str(path), mode="r")
    expected = np.zeros((2, 2, 3), dtype=np.uint16)
    expected[0, 0, 0] = 3
    expected[1, 1, 2] = 4095
    np.testing.assert_array_equal(group["1"][:], expected)
    datasets = group.attrs["multiscales"][0]["datasets"]
    assert [d["path"] for d in datasets] == ["0", "1"]
    assert datasets[1]["coordinateTransformations"][0]["scale"][1:] == [2, 2]


def test_a_dask_array_over_the_store_computes_the_pixels(tmp_path):
    da = pytest.importorskip("dask.array")
    stack = stack_of(5, 16, 8)
    path = tmp_path / "dask.ome.zarr"
    zylcam.save(path, stack, threads=2)
    d = da.from_zarr(str(path / "0"))
    assert d.shape == (5, 16, 8) and d.chunksize == (1, 16, 8)
    np.testing.assert_array_equal(d.compute(), stack)
    np.testing.assert_array_equal(d.mean(axis=0).compute(), stack.mean(axis=0))


def test_a_store_that_exists_is_refused(tmp_path):
    path = tmp_path / "there.ome.zarr"
    path.mkdir()
    with pytest.raises(OSError, match="there.ome.zarr: exists already"):
        zylcam.save(path, stack_of(1))
    assert list(path.iterdir()) == []


@pytest.mark.parametrize("compress", ["zip", "zstd:0", "zstd:12", "lz4,twice", "zstd:", "lz4:0", "nonesuch"])
def test_an_unknown_compression_is_refused_with_what_is_accepted(tmp_path, compress):
    with pytest.raises(Exception, match="use zstd, zstd:LEVEL, lz4, lz4:LEVEL"):
        zylcam.save(tmp_path / "c.ome.zarr", stack_of(1), compress=compress)
    assert not (tmp_path / "c.ome.zarr").exists()
