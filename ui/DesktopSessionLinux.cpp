// The desktop-session check on Linux: X11 (Qt's xcb plugin, reached through
// DISPLAY) and Wayland (reached through WAYLAND_DISPLAY). A display is
// reachable when its socket takes a connection; whether the server then
// lets the program in is left to Qt.
#include "DesktopSession.h"

#include <QByteArray>
#include <QStringList>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <netdb.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace marvik::ui {
namespace {

// The window systems of a desktop session, as Qt's platform plugins are
// named, and the variable through which each is reached.
enum class WindowSystem { X11, Wayland };
struct DesktopPlatform {
    const char* plugin;
    WindowSystem system;
};
constexpr DesktopPlatform DesktopPlatforms[] = {
    {"xcb", WindowSystem::X11},
    {"wayland", WindowSystem::Wayland},
    {"wayland-egl", WindowSystem::Wayland},
};

const char* VariableOf(WindowSystem system)
{
    return system == WindowSystem::X11 ? "DISPLAY" : "WAYLAND_DISPLAY";
}

// The variable's value; empty when it is unset or empty.
QByteArray ValueOf(const char* variable)
{
    const char* value = std::getenv(variable);
    return value != nullptr ? QByteArray(value) : QByteArray();
}

// A socket of `family` that takes a connection at `address`. Closed again.
bool Connects(int family, int type, const sockaddr* address, socklen_t length)
{
    const int fd = socket(family, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool connected = connect(fd, address, length) == 0;
    close(fd);
    return connected;
}

// `path` names a Unix socket that takes a connection; `abstract`: in the
// abstract namespace (a leading NUL) instead of the file system.
bool UnixSocketConnects(const std::string& path, bool abstract)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (path.empty() || path.size() + offset >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    return Connects(AF_UNIX, SOCK_STREAM, reinterpret_cast<const sockaddr*>(&address),
                    abstract ? length : static_cast<socklen_t>(sizeof address));
}

bool TcpConnects(const std::string& host, int port)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return false;
    bool connected = false;
    for (const addrinfo* a = found; a != nullptr && !connected; a = a->ai_next)
        connected = Connects(a->ai_family, a->ai_socktype, a->ai_addr, a->ai_addrlen);
    freeaddrinfo(found);
    return connected;
}

// The X server's port for display 0 over TCP; display n listens on this + n.
constexpr int X11TcpBasePort = 6000;

// Whether the X display `display` ([protocol/][host]:number[.screen]) takes
// a connection where libxcb would make it: the local socket (abstract, then
// in /tmp/.X11-unix) without a host, TCP with one. A form it cannot read is
// taken as reachable; Qt judges it then.
bool X11DisplayReachable(const QByteArray& display)
{
    const qsizetype colon = display.lastIndexOf(':');
    if (colon < 0)
        return true;
    QByteArray host = display.left(colon);
    QByteArray protocol;
    if (const qsizetype slash = host.indexOf('/'); slash > 0 && !host.startsWith('/')) {
        protocol = host.left(slash);
        host = host.mid(slash + 1);
    }
    const QByteArray number = display.mid(colon + 1).split('.').value(0);
    bool isNumber = false;
    const int n = number.toInt(&isNumber);
    if (!isNumber || n < 0 || host.endsWith(':'))
        return true;
    if (host.startsWith('/'))
        return UnixSocketConnects(host.toStdString(), false);
    if (host.isEmpty() || host == "unix" || protocol == "unix") {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
        return UnixSocketConnects(path, true) || UnixSocketConnects(path, false);
    }
    return TcpConnects(host.toStdString(), X11TcpBasePort + n);
}

// Whether the Wayland display `name` takes a connection where libwayland
// would look for it: an absolute path as it is, else in XDG_RUNTIME_DIR.
bool WaylandDisplayReachable(const QByteArray& name)
{
    if (name.startsWith('/'))
        return UnixSocketConnects(name.toStdString(), false);
    const QByteArray runtimeDir = ValueOf("XDG_RUNTIME_DIR");
    if (runtimeDir.isEmpty())
        return false;
    return UnixSocketConnects((runtimeDir + '/' + name).toStdString(), false);
}

bool Reachable(WindowSystem system, const QByteArray& value)
{
    if (system == WindowSystem::Wayland && !ValueOf("WAYLAND_SOCKET").isEmpty())
        return true; // a connection handed over by the compositor that started the program
    return system == WindowSystem::X11 ? X11DisplayReachable(value)
                                       : WaylandDisplayReachable(value);
}

} // namespace

std::optional<QString> DesktopSessionProblem()
{
    // QT_QPA_PLATFORM lists the plugins to try, separated by ";", and Qt
    // takes the first that starts; unset, Qt picks the session's own. A
    // plugin that needs no desktop session (offscreen, vnc) is not this
    // check's business.
    std::vector<WindowSystem> systems;
    for (const QString& plugin :
         qEnvironmentVariable("QT_QPA_PLATFORM").split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const auto known = std::find_if(
            std::begin(DesktopPlatforms), std::end(DesktopPlatforms),
            [&](const DesktopPlatform& p) { return plugin == QLatin1String(p.plugin); });
        if (known == std::end(DesktopPlatforms))
            return std::nullopt;
        if (std::find(systems.begin(), systems.end(), known->system) == systems.end())
            systems.push_back(known->system);
    }
    if (systems.empty())
        systems = {WindowSystem::X11, WindowSystem::Wayland};

    QStringList unset;
    QStringList unreachable; // "the display :77 that DISPLAY names"
    for (const WindowSystem system : systems) {
        const char* variable = VariableOf(system);
        const QByteArray value = ValueOf(variable);
        if (value.isEmpty())
            unset.append(QLatin1String(variable));
        else if (Reachable(system, value))
            return std::nullopt;
        else
            unreachable.append(QStringLiteral("the display %1 that %2 names")
                                   .arg(QString::fromLocal8Bit(value), QLatin1String(variable)));
    }
    QString which;
    if (unreachable.size() == 1)
        which = unreachable.first() + QStringLiteral(" cannot be reached");
    else if (unreachable.size() > 1)
        which = QStringLiteral("neither %1 nor %2 can be reached")
                    .arg(unreachable.value(0), unreachable.value(1));
    else if (unset.size() == 1)
        which = unset.first() + QStringLiteral(" is not set");
    else
        which = QStringLiteral("neither %1 nor %2 is set").arg(unset.value(0), unset.value(1));
    return QStringLiteral("Marvik needs a graphical desktop session, but %1.").arg(which);
}

} // namespace marvik::ui
