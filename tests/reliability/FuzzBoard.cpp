#include "FuzzBoard.h"

#include "BoardLink.h"
#include "Polling.h"
#include "UsbEmulator.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>
#include <vector>

namespace marvik::fuzz {
namespace {

using emulator::Behaviour;
using emulator::Bytes;
using emulator::DeviceSpec;

constexpr std::size_t MaxDescriptorBytes = 80;
constexpr std::size_t ConfigHeaderBytes = 9;
constexpr int MaxExchanges = 6;
constexpr int MaxEdits = 4;
// umockdev's thread sees a closed descriptor a moment after close() returned.
constexpr std::chrono::milliseconds CloseSeenWithin{2000};

// The fuzzer's bytes, read from the front; zeros once they run out, so that
// every input makes a whole case.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    // A value from 0 to `limit` inclusive.
    int Upto(int limit) { return Byte() % (limit + 1); }
    Bytes Take(std::size_t n)
    {
        Bytes b;
        for (std::size_t i = 0; i < n; ++i) {
            b.push_back(Byte());
        }
        return b;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// A descriptor as the input shapes it from a valid one: kept, edited in a
// few places, cut or lengthened, or replaced outright.
Bytes Shape(Bytes valid, int how, Input& in)
{
    switch (how) {
    case 0:
        return valid;
    case 1:
        for (int k = 1 + in.Upto(MaxEdits - 1); k > 0 && !valid.empty(); --k) {
            const std::size_t at = in.Byte() % valid.size();
            valid[at] = in.Byte();
        }
        return valid;
    case 2: {
        const std::size_t length = in.Byte() % (MaxDescriptorBytes + 1);
        if (length <= valid.size()) {
            valid.resize(length);
        } else {
            const Bytes more = in.Take(length - valid.size());
            valid.insert(valid.end(), more.begin(), more.end());
        }
        return valid;
    }
    default:
        return in.Take(in.Byte() % (MaxDescriptorBytes + 1));
    }
}

bool WaitUntilClosed(const emulator::EmulatedDevice& dev)
{
    return testtools::WaitUntil([&] { return dev.OpenFds() == 0 && dev.PendingUrbs() == 0; },
                                CloseSeenWithin, std::chrono::microseconds(200));
}

enum class Step { Answer, Short, Stall, FailWrite, Unplug };

// The board's descriptors as the input shapes them from valid ones, and
// whether it comes up configured.
DeviceSpec ShapeDevice(Input& in)
{
    DeviceSpec spec = DeviceSpec::Board(board::BoardVendorId, board::BoardProductId);
    const std::uint8_t shape = in.Byte();
    const Bytes validDevice = spec.deviceDescriptor;
    // The system's copy (sysfs) is what the kernel read at enumeration, and
    // the kernel takes a device only with an 18-byte device descriptor and
    // as many configurations as it names, each read whole with a valid
    // header: those parts stay valid, the rest is the device's to say.
    spec.deviceDescriptor = Shape(validDevice, shape & 1, in);
    std::copy_n(validDevice.begin(), 2, spec.deviceDescriptor.begin());
    spec.deviceDescriptor[17] = validDevice[17];
    Bytes& config = spec.configurationDescriptor;
    const Bytes validConfig = config;
    config = Shape(validConfig, (shape >> 1) & 3, in);
    if (config.size() < ConfigHeaderBytes) {
        config.resize(ConfigHeaderBytes);
    }
    std::copy_n(validConfig.begin(), 2, config.begin());
    config[2] = static_cast<std::uint8_t>(config.size() & 0xFF);
    config[3] = static_cast<std::uint8_t>(config.size() >> 8);
    // What GET_DESCRIPTOR answers on the wire is the device's alone: the
    // system's copy, or anything of any length.
    const int live = (shape >> 3) & 3;
    spec.liveDeviceDescriptor = live == 0 ? Bytes{} : Shape(validDevice, live, in);
    spec.configured = (shape & 0x40) != 0;
    return spec;
}

// How the board answers while it is being opened.
void ShapeOpening(emulator::EmulatedDevice& dev, Input& in)
{
    switch (in.Upto(3)) {
    case 1:
        dev.SetBehaviour(Behaviour::FailGetDescriptor);
        break;
    case 2:
        dev.SetBehaviour(Behaviour::FailSetConfiguration);
        break;
    default:
        dev.SetBehaviour(Behaviour::Answer);
        break;
    }
}

// One exchange with the board behaving as the input says; what it broke, or
// empty. Once unplugged the board stays gone for the exchanges that follow.
std::string CheckExchange(emulator::EmulatedDevice& dev, board::CUsbIoPipe& inPipe,
                          board::CUsbIoPipe& outPipe, bool& unplugged, Input& in)
{
    const auto step = static_cast<Step>(in.Upto(4));
    int length = 8;
    switch (step) {
    case Step::Answer:
        dev.SetBehaviour(Behaviour::Answer);
        break;
    case Step::Short:
        length = in.Upto(8);
        dev.SetBehaviour(Behaviour::Short, length);
        break;
    case Step::Stall:
        dev.SetBehaviour(Behaviour::Stall);
        break;
    case Step::FailWrite:
        dev.SetBehaviour(Behaviour::FailWrite);
        break;
    case Step::Unplug:
        if (!unplugged) {
            dev.Unplug();
        }
        unplugged = true;
        break;
    }
    board::IoReportBuffer input{};
    board::IoReportBuffer output{};
    const Bytes a = in.Take(8);
    const Bytes b = in.Take(8);
    std::copy(a.begin(), a.end(), input.begin());
    std::copy(b.begin(), b.end(), output.begin());
    dev.SetInputReport(input);

    board::IoReportBuffer report = output;
    const bool ok = board::ExchangeReports(outPipe, inPipe, report);
    // True: the board's 8 bytes. False: no byte beyond those that can
    // have arrived is touched, and no read is made after a failed write.
    std::string broken;
    if (ok && (report != input || unplugged || step == Step::Stall || step == Step::FailWrite ||
               length < 8)) {
        broken = "ExchangeReports returned true for a failed exchange or with other bytes";
    }
    const bool writeFails = unplugged || step == Step::Stall || step == Step::FailWrite;
    for (std::size_t i = 0; !ok && i < report.size(); ++i) {
        const bool mayHaveArrived = !writeFails && static_cast<int>(i) < length;
        if (report[i] != output[i] && !(mayHaveArrived && report[i] == input[i])) {
            broken = "a failed exchange changed a byte that did not arrive";
        }
    }
    return broken;
}

} // namespace

std::string RunBoardCase(const std::uint8_t* data, std::size_t size)
{
    Input in(data, size);
    emulator::UsbEmulator emu;
    emulator::EmulatedDevice& dev = emu.AddDevice(ShapeDevice(in));
    ShapeOpening(dev, in);

    std::string broken;
    {
        board::CUsbIo device;
        board::CUsbIoPipe inPipe;
        board::CUsbIoPipe outPipe;
        const bool opened = board::OpenBoard(device, inPipe, outPipe);
        if (opened && !(device.IsOpen() && inPipe.EndpointAddress() == board::BoardInEndpoint &&
                        outPipe.EndpointAddress() == board::BoardOutEndpoint)) {
            broken = "OpenBoard returned true without the device open and both pipes bound";
        }
        bool unplugged = false;
        for (int n = in.Upto(MaxExchanges); opened && broken.empty() && n > 0; --n) {
            broken = CheckExchange(dev, inPipe, outPipe, unplugged, in);
        }
        board::CloseBoard(device, inPipe, outPipe);
    }
    if (broken.empty() && !WaitUntilClosed(dev)) {
        broken = "a file descriptor or a transfer was left open on the device";
    }
    return broken;
}

} // namespace marvik::fuzz
