// The board gadget's plumbing in the kernel: a configfs gadget with one
// FunctionFS function, its FunctionFS instance mounted in a folder of its
// own, the descriptors written, the endpoint files open, and the device
// controller (UDC) it is bound to. Everything it makes it takes down again
// in its destructor, in the reverse order. Needs root, configfs,
// libcomposite, usb_f_fs and a UDC (dummy_hcd, or a board's device port).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace marvik::gadget {

// A file descriptor, closed with its owner.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    int Release();

private:
    int fd_ = -1;
};

struct GadgetOptions {
    std::string udc; // empty: the first in /sys/class/udc
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
};

class GadgetSetup {
public:
    // Sets the gadget up, not yet bound. Null, with the reason in `error`,
    // when a step fails; what the steps before it made is taken down again.
    static std::unique_ptr<GadgetSetup> Create(const GadgetOptions& options, std::string& error);
    // Unbinds, closes the files, unmounts and removes the configfs entries.
    ~GadgetSetup();
    GadgetSetup(const GadgetSetup&) = delete;
    GadgetSetup& operator=(const GadgetSetup&) = delete;

    // Plugs the board into the UDC (the host then enumerates it), and pulls
    // it out again. False with the reason in `error`.
    bool Bind(std::string& error);
    bool Unbind(std::string& error);
    bool Bound() const { return bound_; }

    const std::string& Udc() const { return udc_; }
    // An attribute of the UDC as sysfs has it, e.g. "state" ("not
    // attached", "configured", ...) or "current_speed" ("low-speed", ...);
    // empty when there is none.
    std::string UdcAttribute(const std::string& name) const;

    // ep0 (events, control requests) and the two endpoint files, opened
    // non-blocking: a transfer on an endpoint that is not enabled is refused
    // with EAGAIN instead of waiting.
    int Ep0() const { return ep0_.Get(); }
    int InEndpoint() const { return in_.Get(); }
    int OutEndpoint() const { return out_.Get(); }

private:
    GadgetSetup() = default;
    // One step of the set-up: true, or false with `error` set. On success
    // `undo` (if given) is run at teardown, after the steps that follow it.
    bool Step(bool ok, std::string& error, const std::string& what,
              std::function<void()> undo = {});
    // The steps of Create, in their order; each false with `error` set.
    bool ChooseUdc(const std::string& wanted, std::string& error);
    bool MountConfigfs(std::string& error);
    // Takes down what gadgets of processes that no longer run left behind
    // (killed, say): their names carry their process IDs.
    static void RemoveDeadGadgets();
    bool MakeConfigfsGadget(const GadgetOptions& options, const std::string& instance,
                            std::string& error);
    bool MountFunctionFs(const std::string& instance, std::string& mountPoint, std::string& error);
    bool OpenFunctionFiles(const std::string& mountPoint, std::string& error);

    std::string udc_;
    std::string gadgetDir_; // in configfs
    bool bound_ = false;
    FileDescriptor ep0_;
    FileDescriptor in_;
    FileDescriptor out_;
    std::vector<std::function<void()>> undo_; // run last to first
};

// The address that the controller gave the endpoint of this endpoint file
// (bEndpointAddress, e.g. 0x81); -1 while it is not enabled.
int EndpointAddress(int endpointFile);

// The UDCs in /sys/class/udc, sorted by name.
std::vector<std::string> AvailableUdcs();

} // namespace marvik::gadget
