// Test support for the grabber classes: a fixture with a board and a standard camera in instant mode,
// classes that open the grabbers' protected members, and a limit on the grabber's own allocations.
#ifndef ZYL_BOARD_RIG_H
#define ZYL_BOARD_RIG_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Czyl_me4.h"
#include "internal/zyl_hooks.h"
#include "internal/zyl_me4_internal.h"
#include "zyl_test.h"

namespace zyltest {

// Makes the protected members of a grabber class public for the tests.
template <class Base> class Exposed : public Base {
public:
    using Base::Base;
    using Base::hgrabber;
    using Base::fg;
    using Base::zyl_hap_loaded;
    using Base::act_width;
    using Base::act_height;
    using Base::port;
    using Base::me_boardnr;
    using Base::DataFormat;
    using Base::buf_manager;
    using Base::pMem0;
    using Base::pMemInt;
    using Base::padr;
    using Base::size_alloc;
    using Base::nr_of_buffer;
    using Base::aquire_status;
    using Base::aquire_flag;
    using Base::last_picnr;
    using Base::act_dmalength;
    using Base::act_sccmos_version;
    using Base::Fg_Error;
};

// The standard camera's grabber with its members in view.
class Grabber final : public Exposed<CZyl_me4_camera> {};

// The shared opening run with any variant's description; the sizing is recorded, not programmed.
class VariantBase : public CZyl_me4 {
public:
    explicit VariantBase(const zyl_me4_variant &variant) : variant_(variant) {}
    DWORD Open_Grabber(int board) override { return open_grabber(board, variant_); }
    DWORD Set_Grabber_Size(int width, int height) override;
    void Extract_Image(void *, void *, int, int) override {}
    void Get_Image_Line(void *, void *, int, int, int) override {}

    std::vector<std::pair<int, int>> sized;  // the sizes asked for, in order
    DWORD size_result = 0;                   // what the sizing returns

private:
    const zyl_me4_variant &variant_;
};
class VariantGrabber final : public Exposed<VariantBase> {
public:
    using Exposed<VariantBase>::Exposed;
};

// An operation that hands the SDK a memory, named as its log lines begin. Outputs go to *nr and *adr.
struct MemoryOp {
    const char *name;
    std::function<DWORD(Grabber &)> call;
};
std::vector<MemoryOp> memory_ops(int *nr, void **adr);

// While it lives, the grabber's own allocations (address array, then blocks) succeed `allowed` times
// and then fail.
class OwnedAllocLimit {
public:
    explicit OwnedAllocLimit(int allowed);
    ~OwnedAllocLimit();
    OwnedAllocLimit(const OwnedAllocLimit &) = delete;
    OwnedAllocLimit &operator=(const OwnedAllocLimit &) = delete;

private:
    static void *allocate(std::size_t size);
    static int left_;
    zyl_alloc_fn saved_;
};

// An empty rig plus a board of type 2625 at SDK index 0 with a standard camera cabled to its port 0
// (serial port 0), frames in instant mode.
class GrabberTest : public RigTest {
protected:
    void SetUp() override;

    zylsim::Camera &camera() { return *zylsim::camera(0); }
    void record(bool on);                 // the camera's recording state, set directly
    void open(CZyl_me4 &g, int board = 0);  // opens, then clears both logs
    void clear_logs();
    void fresh_rig();  // the fixture's rig again, with fresh handle numbers
    static std::vector<std::string> calls() { return zylsim::fg_calls(); }
};

inline ZYL_HANDLE board_handle(int board)
{
    return handle(static_cast<uintptr_t>(board + 4096));
}

}  // namespace zyltest

#endif  // ZYL_BOARD_RIG_H
