// The desktop-session check on Linux: X11 (Qt's xcb plugin, reached through
// DISPLAY) and Wayland (reached through WAYLAND_DISPLAY). A display is
// reachable when its socket takes a connection; whether the server then
// lets the program in is left to Qt. A display name that the window system's
// library cannot read reaches nothing, like one on which nothing listens.
#include "DesktopSession.h"

#include <QByteArray>
#include <QStringList>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <netdb.h>
#include <optional>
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

bool TcpConnects(const std::string& host, int port, int family)
{
    addrinfo hints{};
    hints.ai_family = family;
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

// An X display name as libxcb reads it: [protocol/][host]:number[.screen].
// The protocol is what comes before the last "/", the host what comes
// between it and the last ":"; the number and the screen are read as
// strtoul reads them and must take up the rest.
struct X11DisplayName {
    std::optional<std::string> protocol; // none: no "/" in the name
    std::string host;
    unsigned long number = 0;
};

std::optional<X11DisplayName> ParsedX11Display(const std::string& display)
{
    X11DisplayName name;
    std::string rest = display;
    if (const std::size_t slash = rest.rfind('/'); slash != std::string::npos) {
        name.protocol = rest.substr(0, slash);
        rest.erase(0, slash + 1);
    }
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string::npos)
        return std::nullopt;
    name.host = rest.substr(0, colon);
    const char* number = rest.c_str() + colon + 1;
    char* end = nullptr;
    name.number = std::strtoul(number, &end, 10);
    if (end == number)
        return std::nullopt;
    if (*end == '.') {
        const char* screen = end + 1;
        std::strtoul(screen, &end, 10);
        if (end == screen)
            return std::nullopt;
    }
    if (*end != '\0' || name.number > static_cast<unsigned long>(INT_MAX - X11TcpBasePort))
        return std::nullopt;
    return name;
}

// Whether the X display `display` takes a connection where libxcb would make
// it: TCP for a host other than "unix" unless the protocol is "unix" (the
// protocols "tcp", "inet" and "inet6" or none), else the local socket,
// abstract and then in /tmp/.X11-unix (the protocol "unix" or none). A name
// that libxcb cannot read, or a protocol that it does not have, reaches no
// display: libxcb refuses those too.
bool X11DisplayReachable(const QByteArray& display)
{
    const std::optional<X11DisplayName> name = ParsedX11Display(display.toStdString());
    if (!name)
        return false;
    const std::optional<std::string>& protocol = name->protocol;
    const int n = static_cast<int>(name->number);
    if (protocol != "unix" && !name->host.empty() && name->host != "unix") {
        int family = AF_UNSPEC;
        if (protocol == "inet")
            family = AF_INET;
        else if (protocol == "inet6")
            family = AF_INET6;
        else if (protocol && protocol != "tcp")
            return false;
        return TcpConnects(name->host, X11TcpBasePort + n, family);
    }
    if (protocol && protocol != "unix")
        return false;
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
    return UnixSocketConnects(path, true) || UnixSocketConnects(path, false);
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
