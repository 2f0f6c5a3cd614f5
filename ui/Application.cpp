#include "Application.h"

#include "AppIcon.h"
#include "BoardLog.h"
#include "CloseOnSignal.h"
#include "DescriptorLimit.h"
#include "DesktopSession.h"
#include "ScreenScaling.h"
#include "Unit1.h"

#include <QMessageBox>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

namespace marvik::ui {

namespace {

const QString ApplicationTitle = QStringLiteral("Marvik");

// GUI thread only.
bool errorBoxUp = false;
QMessageBox* shownBox = nullptr; // the box of ShowFailure while it is up
TFailureHold* innermostHold = nullptr;

// What the program says of itself, for --help.
constexpr char UsageText[] =
    "Usage: marvik [--help | --version]\n"
    "\n"
    "Marvik is the operator panel for the MC68HC08 USB test board. At start-up it\n"
    "finds and opens the board; from then on, ten times a second, it sends the\n"
    "board its three digital outputs and shows the board's three digital inputs\n"
    "as LEDs and its three analog inputs as needle gauges. Without an option it\n"
    "opens its window; it takes no other arguments.\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Diagnostics: with QT_LOGGING_RULES=marvik.board=true in the environment,\n"
    "marvik writes to standard error which device it opened, why the board\n"
    "could not be opened, and when the board stopped and started answering.\n"
    "\n"
    "The manual page, marvik(1), says more.\n";

// What the command line asks for beyond the window: the usage or the version
// on standard output, and nothing else.
enum class OptionRequest { None, Usage, Version };

OptionRequest RequestedOption(int argc, char** argv)
{
    OptionRequest request = OptionRequest::None;
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        if (std::strcmp(argv[i], "--help") == 0)
            return OptionRequest::Usage;
        if (std::strcmp(argv[i], "--version") == 0)
            request = OptionRequest::Version;
    }
    return request;
}

} // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationVersion(QStringLiteral(MARVIK_VERSION));
    setWindowIcon(MainIcon());
    // Ties the windows to the desktop entry (the Wayland app id).
    setDesktopFileName(QStringLiteral("org.marvik.Marvik"));
}

void TApplication::SetTitle(const QString& title)
{
    // Only the name, not the display name: Qt would append a display name to
    // every window title ("Marvik (USB) — Marvik").
    setApplicationName(title);
}

QString TApplication::Title() const
{
    return applicationName();
}

void TApplication::Run()
{
    if (mainForm_)
        mainForm_->show();
    exec();
}

void TApplication::ShowException(const std::exception& failure)
{
    ShowFailure(QString::fromUtf8(failure.what()));
}

void TApplication::ShowFailure(const QString& text)
{
    if (errorBoxUp)
        return;
    errorBoxUp = true;
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), text,
                    QMessageBox::Ok);
    shownBox = &box;
    box.exec();
    shownBox = nullptr;
    errorBoxUp = false;
}

void TApplication::DismissFailure()
{
    if (shownBox != nullptr)
        shownBox->done(QMessageBox::Ok);
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& failure) {
        if (innermostHold != nullptr)
            innermostHold->Note(failure);
        else
            ShowException(failure);
        return false;
    }
}

TFailureHold::TFailureHold() noexcept : outer_(innermostHold)
{
    innermostHold = this;
}

TFailureHold::~TFailureHold()
{
    innermostHold = outer_;
}

void TFailureHold::Note(const std::exception& failure) noexcept
{
    if (first_)
        return;
    try {
        first_ = QString::fromUtf8(failure.what());
    } catch (...) {
        // No room for the text: the failure goes unshown.
    }
}

std::optional<QString> TFailureHold::Take() noexcept
{
    return std::exchange(first_, std::nullopt);
}

int RunEntry(int& argc, char** argv)
{
    // Before anything else: these touch neither the board nor the display.
    switch (RequestedOption(argc, argv)) {
    case OptionRequest::Usage:
        std::fputs(UsageText, stdout);
        return 0;
    case OptionRequest::Version:
        std::printf("marvik %s\n", MARVIK_VERSION);
        return 0;
    case OptionRequest::None:
        break;
    }
    // Without a window system to reach, Qt would abort the process (and
    // leave a core dump) with advice that does not fit; one line says what
    // is missing or cannot be reached.
    if (const std::optional<QString> problem = DesktopSessionProblem()) {
        std::fprintf(stderr, "marvik: %s\n", qPrintable(*problem));
        return NoDesktopSessionExitCode;
    }
    // Short of descriptors, the toolkit would abort or hang at its start, or
    // the requests to end would keep their default effect: one line instead.
    if (const std::optional<QString> problem = DescriptorLimitProblem()) {
        std::fprintf(stderr, "marvik: %s\n", qPrintable(*problem));
        return TooFewDescriptorsExitCode;
    }
    // Declared outside the guarded region so that the error box can still be
    // shown, and so that the main window is destroyed (and the board closed)
    // only after the entry has returned, and before the application object.
    std::optional<TApplication> application;
    std::unique_ptr<TMainForm> mainWindow;
    // A request to end while the toolkit starts waits for closeOnSignal.
    termination::TEndRequestHold endRequests;
    // Outside the guarded region too: a request to end also ends the error
    // box of a failure that escaped start-up or the loop.
    std::optional<termination::TCloseOnSignal> closeOnSignal;
    try {
        ChooseScreenScaling();
        application.emplace(argc, argv);
        application->SetTitle(ApplicationTitle);
        InstallBoardDiagnostics();
        // Before the window is made: a request to end that came while the
        // toolkit started, or comes during the board's open, is handled as
        // soon as the loop runs, as a close.
        closeOnSignal.emplace([&application] {
            // An error box in the way goes first, as its OK button would: the
            // window's close, and the end, would otherwise wait for a user.
            TApplication::DismissFailure();
            if (QWidget* window = application->MainWidget())
                window->close();
            else
                QCoreApplication::quit();
        });
        endRequests.Release();
        mainWindow = application->CreateForm<TMainForm>();
        application->Run();
    } catch (const std::exception& failure) {
        if (application)
            TApplication::ShowException(failure);
    }
    return 0;
}

} // namespace marvik::ui
