#include "GadgetSetup.h"

#include "GadgetDescriptors.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/usb/functionfs.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marvik::gadget {

namespace {

constexpr const char* ConfigfsRoot = "/sys/kernel/config";
constexpr const char* GadgetsDir = "/sys/kernel/config/usb_gadget";
constexpr const char* UdcClassDir = "/sys/class/udc";
constexpr mode_t DirMode = 0755;

std::string Reason(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

bool WriteText(const std::string& path, const std::string& text)
{
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd.IsOpen()) {
        return false;
    }
    return ::write(fd.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool WriteBlob(int fd, const Blob& blob)
{
    return ::write(fd, blob.data(), blob.size()) == static_cast<ssize_t>(blob.size());
}

std::string ReadText(const std::string& path)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.IsOpen()) {
        return {};
    }
    char buffer[128];
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    std::string text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

bool IsDirectory(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

constexpr const char* InstancePrefix = "marvik";
// Where FunctionFS is mounted: MountFolderParent/<instance>-ffs.XXXXXX.
constexpr const char* MountFolderParent = "/tmp";
constexpr const char* MountFolderSuffix = "-ffs.";

// The name of this process's gadget, and of its FunctionFS instance.
std::string InstanceName(pid_t pid)
{
    return InstancePrefix + std::to_string(pid);
}

// The process ID in a gadget's name, or 0 when it is no gadget of this tool.
pid_t InstancePid(const std::string& name)
{
    const std::size_t prefix = std::strlen(InstancePrefix);
    if (name.size() <= prefix || name.compare(0, prefix, InstancePrefix) != 0 ||
        !std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    return static_cast<pid_t>(std::strtol(name.c_str() + prefix, nullptr, 10));
}

// Where a gadget named `instance` lives in configfs: its folder, its
// FunctionFS function, its one configuration and the function's link there.
struct GadgetPaths {
    std::string dir;
    std::string function;
    std::string config;
    std::string link;
};

GadgetPaths PathsOf(const std::string& instance)
{
    GadgetPaths paths;
    paths.dir = std::string(GadgetsDir) + "/" + instance;
    paths.function = paths.dir + "/functions/ffs." + instance;
    paths.config = paths.dir + "/configs/c.1";
    paths.link = paths.config + "/ffs." + instance;
    return paths;
}

bool ProcessRuns(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// The mount points of FunctionFS instances named `instance` (/proc/mounts
// gives the instance's name as the mount's source).
std::vector<std::string> FunctionFsMounts(const std::string& instance)
{
    std::vector<std::string> points;
    std::ifstream mounts("/proc/mounts");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string source, point, type;
        if (fields >> source >> point >> type && type == "functionfs" && source == instance) {
            points.push_back(point);
        }
    }
    return points;
}

} // namespace

FileDescriptor::~FileDescriptor()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.Release();
    }
    return *this;
}

int FileDescriptor::Release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

std::vector<std::string> AvailableUdcs()
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(UdcClassDir)) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') {
                names.emplace_back(entry->d_name);
            }
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool GadgetSetup::Step(bool ok, std::string& error, const std::string& what,
                       std::function<void()> undo)
{
    if (!ok) {
        error = Reason(what);
        return false;
    }
    if (undo) {
        undo_.push_back(std::move(undo));
    }
    return true;
}

std::unique_ptr<GadgetSetup> GadgetSetup::Create(const GadgetOptions& options, std::string& error)
{
    std::unique_ptr<GadgetSetup> g(new GadgetSetup);
    // Names of this process's own, so that two gadgets (or the remains of
    // one that was killed) do not meet.
    const std::string instance = InstanceName(::getpid());
    std::string mountPoint;
    if (!g->ChooseUdc(options.udc, error) || !g->MountConfigfs(error)) {
        return nullptr;
    }
    RemoveDeadGadgets();
    if (!g->MakeConfigfsGadget(options, instance, error) ||
        !g->MountFunctionFs(instance, mountPoint, error) ||
        !g->OpenFunctionFiles(mountPoint, error)) {
        return nullptr; // the destructor takes down what the steps made
    }
    return g;
}

bool GadgetSetup::ChooseUdc(const std::string& wanted, std::string& error)
{
    udc_ = wanted;
    if (udc_.empty()) {
        const std::vector<std::string> udcs = AvailableUdcs();
        if (udcs.empty()) {
            error = "no USB device controller in /sys/class/udc (modprobe dummy_hcd, or use a "
                    "board with a device-mode port)";
            return false;
        }
        udc_ = udcs.front();
    } else if (!IsDirectory(std::string(UdcClassDir) + "/" + udc_)) {
        error = "no USB device controller " + udc_ + " in /sys/class/udc";
        return false;
    }
    return true;
}

bool GadgetSetup::MountConfigfs(std::string& error)
{
    // configfs is usually mounted by the system; a bare system (a test
    // guest, an initramfs) may need it done.
    if (!IsDirectory(GadgetsDir) && IsDirectory(ConfigfsRoot)) {
        if (::mount("configfs", ConfigfsRoot, "configfs", 0, nullptr) == 0) {
            undo_.push_back([] { ::umount(ConfigfsRoot); });
        }
    }
    if (!IsDirectory(GadgetsDir)) {
        error = std::string("no ") + GadgetsDir + " (modprobe libcomposite; configfs mounted?)";
        return false;
    }
    return true;
}

void GadgetSetup::RemoveDeadGadgets()
{
    std::vector<std::string> dead;
    if (DIR* dir = ::opendir(GadgetsDir)) {
        while (const dirent* entry = ::readdir(dir)) {
            const pid_t pid = InstancePid(entry->d_name);
            if (pid > 0 && !ProcessRuns(pid)) {
                dead.emplace_back(entry->d_name);
            }
        }
        ::closedir(dir);
    }
    // As a gadget takes itself down: off the controller, FunctionFS
    // unmounted and its folder gone, then its configfs entries, last made
    // first removed.
    for (const std::string& instance : dead) {
        const GadgetPaths paths = PathsOf(instance);
        WriteText(paths.dir + "/UDC", "\n");
        for (const std::string& point : FunctionFsMounts(instance)) {
            if (::umount(point.c_str()) == 0) {
                ::rmdir(point.c_str());
            }
        }
        ::unlink(paths.link.c_str());
        ::rmdir(paths.config.c_str());
        ::rmdir(paths.function.c_str());
        ::rmdir(paths.dir.c_str());
    }
    // A mount folder that a gadget made and did not get to mount on.
    if (DIR* dir = ::opendir(MountFolderParent)) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            const std::size_t suffix = name.find(MountFolderSuffix);
            const pid_t pid = suffix == std::string::npos ? 0 : InstancePid(name.substr(0, suffix));
            if (pid > 0 && !ProcessRuns(pid)) {
                ::rmdir((std::string(MountFolderParent) + "/" + name).c_str());
            }
        }
        ::closedir(dir);
    }
}

bool GadgetSetup::MakeConfigfsGadget(const GadgetOptions& options, const std::string& instance,
                                     std::string& error)
{
    const GadgetPaths paths = PathsOf(instance);
    const std::string& dir = paths.dir;
    const std::string& function = paths.function;
    const std::string& config = paths.config;
    const std::string& link = paths.link;
    gadgetDir_ = dir;

    if (!Step(::mkdir(dir.c_str(), DirMode) == 0, error, "mkdir " + dir,
              [dir] { ::rmdir(dir.c_str()); })) {
        return false;
    }
    for (const auto& [name, value] : DeviceAttributes(options.vendorId, options.productId)) {
        if (!Step(WriteText(dir + "/" + name, value), error, "write " + name)) {
            return false;
        }
    }
    if (!Step(::mkdir(function.c_str(), DirMode) == 0, error,
              "mkdir " + function + " (modprobe usb_f_fs?)",
              [function] { ::rmdir(function.c_str()); })) {
        return false;
    }
    if (!Step(::mkdir(config.c_str(), DirMode) == 0, error, "mkdir " + config,
              [config] { ::rmdir(config.c_str()); })) {
        return false;
    }
    for (const auto& [name, value] : ConfigurationAttributes()) {
        if (!Step(WriteText(config + "/" + name, value), error, "write " + name)) {
            return false;
        }
    }
    return Step(::symlink(function.c_str(), link.c_str()) == 0, error, "symlink " + link,
                [link] { ::unlink(link.c_str()); });
}

bool GadgetSetup::MountFunctionFs(const std::string& instance, std::string& mountPoint,
                                  std::string& error)
{
    mountPoint = std::string(MountFolderParent) + "/" + instance + MountFolderSuffix + "XXXXXX";
    const bool made = ::mkdtemp(mountPoint.data()) != nullptr; // names it, before the undo is made
    const std::string where = mountPoint;
    if (!Step(made, error, "mkdtemp " + where, [where] { ::rmdir(where.c_str()); })) {
        return false;
    }
    return Step(::mount(instance.c_str(), where.c_str(), "functionfs", 0, nullptr) == 0, error,
                "mount functionfs on " + where, [where] { ::umount(where.c_str()); });
}

bool GadgetSetup::OpenFunctionFiles(const std::string& mountPoint, std::string& error)
{
    // The files close before the unmount (undo runs last to first).
    ep0_ = FileDescriptor(::open((mountPoint + "/ep0").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!Step(ep0_.IsOpen(), error, "open ep0", [this] { ep0_ = FileDescriptor(); })) {
        return false;
    }
    if (!Step(WriteBlob(Ep0(), FunctionDescriptors()), error, "write descriptors") ||
        !Step(WriteBlob(Ep0(), FunctionStrings()), error, "write strings")) {
        return false;
    }
    // The endpoint files exist once descriptors and strings are in.
    in_ = FileDescriptor(
        ::open((mountPoint + "/" + InEndpointFile).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!Step(in_.IsOpen(), error, std::string("open ") + InEndpointFile,
              [this] { in_ = FileDescriptor(); })) {
        return false;
    }
    out_ = FileDescriptor(
        ::open((mountPoint + "/" + OutEndpointFile).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    return Step(out_.IsOpen(), error, std::string("open ") + OutEndpointFile,
                [this] { out_ = FileDescriptor(); });
}

GadgetSetup::~GadgetSetup()
{
    std::string ignored;
    Unbind(ignored);
    while (!undo_.empty()) {
        undo_.back()();
        undo_.pop_back();
    }
}

bool GadgetSetup::Bind(std::string& error)
{
    if (bound_) {
        return true;
    }
    if (!WriteText(gadgetDir_ + "/UDC", udc_)) {
        error = Reason("bind to " + udc_);
        return false;
    }
    bound_ = true;
    return true;
}

bool GadgetSetup::Unbind(std::string& error)
{
    if (!bound_) {
        return true;
    }
    // An empty line unbinds; the host sees the device go as on an unplug.
    if (!WriteText(gadgetDir_ + "/UDC", "\n")) {
        error = Reason("unbind from " + udc_);
        return false;
    }
    bound_ = false;
    return true;
}

std::string GadgetSetup::UdcAttribute(const std::string& name) const
{
    return ReadText(std::string(UdcClassDir) + "/" + udc_ + "/" + name);
}

int EndpointAddress(int endpointFile)
{
    // The descriptor as the controller's endpoint matching rewrote it.
    usb_endpoint_descriptor descriptor{};
    if (::ioctl(endpointFile, FUNCTIONFS_ENDPOINT_DESC, &descriptor) != 0) {
        return -1;
    }
    return descriptor.bEndpointAddress;
}

} // namespace marvik::gadget
