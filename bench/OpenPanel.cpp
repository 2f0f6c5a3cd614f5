// bench_open_panel: the fair floor for the program's start-up. Before its
// window shows, it does on its one thread what opening the board takes at
// the least: it lists the USB devices, opens the board among them, reads the
// board's device descriptor from the board (GET_DESCRIPTOR, USB 2.0 9.4.3),
// sets configuration 1 and claims interface 0. Then it shows the bare panel
// (BarePanel.cpp). The board stays claimed until the window is closed.
// Beside the bare exchange, the one other program outside board/ that
// includes libusb.h, for the same reason: it is a floor the board link is
// measured by. Exits 1 when the board cannot be opened.
#include "BarePanel.h"
#include "BoardIdentity.h"

#include <QApplication>
#include <array>
#include <cstdio>
#include <libusb.h>
#include <memory>

namespace {

constexpr int BoardConfiguration = 1;
constexpr int BoardInterface = 0;
constexpr int DeviceDescriptorBytes = LIBUSB_DT_DEVICE_SIZE;

struct ContextExit {
    void operator()(libusb_context* c) const noexcept { libusb_exit(c); }
};
struct HandleClose {
    void operator()(libusb_device_handle* h) const noexcept { libusb_close(h); }
};
struct ListFree {
    void operator()(libusb_device** list) const noexcept { libusb_free_device_list(list, 1); }
};
using Context = std::unique_ptr<libusb_context, ContextExit>;
using Handle = std::unique_ptr<libusb_device_handle, HandleClose>;
using DeviceList = std::unique_ptr<libusb_device*, ListFree>;

// The interface claimed on a handle, released when it goes.
class ClaimedInterface {
public:
    ClaimedInterface(libusb_device_handle* handle, int number) : handle_(handle), number_(number)
    {
        claimed_ = libusb_claim_interface(handle_, number_) == 0;
    }
    ~ClaimedInterface()
    {
        if (claimed_)
            libusb_release_interface(handle_, number_);
    }
    ClaimedInterface(const ClaimedInterface&) = delete;
    ClaimedInterface& operator=(const ClaimedInterface&) = delete;
    bool Claimed() const { return claimed_; }

private:
    libusb_device_handle* handle_;
    int number_;
    bool claimed_ = false;
};

// The first listed device with the board's IDs, opened; null when there is none.
Handle OpenListedBoard(libusb_context* context)
{
    libusb_device** devices = nullptr;
    const ssize_t count = libusb_get_device_list(context, &devices);
    if (count < 0)
        return nullptr;
    const DeviceList list(devices);
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(devices[i], &descriptor) != 0 ||
            descriptor.idVendor != marvik::board::BoardVendorId ||
            descriptor.idProduct != marvik::board::BoardProductId)
            continue;
        libusb_device_handle* handle = nullptr;
        if (libusb_open(devices[i], &handle) == 0)
            return Handle(handle);
    }
    return nullptr;
}

// The device descriptor read from the board itself, and the board configured.
bool SetUp(libusb_device_handle* handle)
{
    std::array<unsigned char, DeviceDescriptorBytes> descriptor{};
    return libusb_get_descriptor(handle, LIBUSB_DT_DEVICE, 0, descriptor.data(),
                                 DeviceDescriptorBytes) == DeviceDescriptorBytes &&
           libusb_set_configuration(handle, BoardConfiguration) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const std::unique_ptr<QWidget> panel = marvik::bench::MakeBarePanel();

    libusb_context* made = nullptr;
    if (libusb_init(&made) != 0) {
        std::fprintf(stderr, "libusb_init failed\n");
        return 1;
    }
    const Context context(made);
    const Handle board = OpenListedBoard(context.get());
    if (!board || !SetUp(board.get())) {
        std::fprintf(stderr, "the board could not be opened\n");
        return 1;
    }
    const ClaimedInterface claimed(board.get(), BoardInterface);
    if (!claimed.Claimed()) {
        std::fprintf(stderr, "the board's interface could not be claimed\n");
        return 1;
    }
    panel->show();
    return app.exec();
}
