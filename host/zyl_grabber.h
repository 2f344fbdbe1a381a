/*
 * zyl_grabber.h - the grabber variant a camera's sensor needs, owned by its own type. The grabber
 * classes' destructor is not virtual, so deleting a variant through a CZyl_me4 pointer is undefined;
 * Grabber holds the variant itself and hands out the base for the shared operations. Part of the
 * zylcam host layer.
 *
 * Open_Grabber takes a serial port number: serial port n is camera port n % 2 of the (n / 2)-th
 * accepted board, and the grabber classes read camera port 0 of a board only, so grabbing needs an
 * even port. Opening a board may take the applet's load time.
 */
#ifndef ZYL_GRABBER_H
#define ZYL_GRABBER_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "Czyl_me4.h"
#include "Czyl_me4_GS.h"
#include "zyl_log.h"
#include "zyl_sensor.h"

namespace zylhost {

// A UsageError unless a board can serve serial port `port` for grabbing.
void check_grab_port(unsigned port);

// The memory the grabber classes' buffer and acquisition operations use, by the buffer-manager bits
// as the library reads them: ZYL_WN4_CL_USER_MEMORY alone the memory head `head`,
// ZYL_WN4_CL_DRIVER_MEMORY alone the SDK's memory `sdk_memory` (either null before an allocation);
// nullopt when the bits name neither or both, which the library refuses.
std::optional<dma_mem *> selected_memory(int buf_manager, dma_mem *head, dma_mem *sdk_memory);

class Grabber {
public:
    // Makes the variant for `kind` and opens it for serial port `port`; Error when it cannot open.
    Grabber(SensorKind kind, unsigned port);
    // Stops a running acquisition, frees the buffers and closes the board.
    ~Grabber();
    Grabber(const Grabber &) = delete;
    Grabber &operator=(const Grabber &) = delete;

    CZyl_me4 &get();
    CZyl_me4 *operator->() { return &get(); }
    // The global-shutter variant's own operations; null for the other kinds.
    CZyl_me4_lumo_GS *global_shutter();
    SensorKind kind() const { return kind_; }
    const char *variant() const { return grabber_variant_name(kind_); }

    // Wait_For_Image(newest, 0) without its log lines: to a host that looks again, an image not
    // there yet is no failure, and a line per look would bury the real ones.
    DWORD look_for_image(int *newest);

    // Bytes the board must transfer per image for the size set.
    std::size_t expected_length();
    // Bytes the board transferred into image `number`'s buffer; 0 when the SDK cannot tell.
    std::size_t transfer_length(int64_t number);

private:
    // Final, so that it is destroyed as the most derived class it is. The written interface tells
    // whether a transfer was short (Check_DMA_Length) but not its length, nor the length expected;
    // so the host layer derives from the variant, as the library's header allows a host to, and reads
    // the SDK handle, the DMA index, the expected length and the memory its own operations use. It
    // also overrides the logging hook, as the header offers, to keep a look's lines out of the log.
    template <class T> struct Held final : T {
        Held() : quiet(false) {}
        bool quiet;
        void writelog(DWORD lev, ZYL_HANDLE handle, const char *str, ...) override
            __attribute__((format(printf, 4, 5)))
        {
            if (quiet)
                return;
            va_list args;
            va_start(args, str);
            zyl_log_v(lev, handle, str, args);
            va_end(args);
        }
        Fg_Struct *handle() const { return this->fg; }
        std::optional<dma_mem *> memory() const { return selected_memory(this->buf_manager, this->pMem0, this->pMemInt); }
        int dma_index() const { return this->port; }
        int dma_length() const { return this->act_dmalength; }
    };
    template <class F> decltype(auto) visit(F &&f) { return std::visit(std::forward<F>(f), held_); }

    SensorKind kind_;
    std::variant<Held<CZyl_me4_camera>, Held<CZyl_me4_lumo>, Held<CZyl_me4_lumo_GS>> held_;
};

}  // namespace zylhost

#endif  // ZYL_GRABBER_H
