// TApplication: the application object. It starts the window toolkit, carries
// the application's title, creates and owns the main window, runs the message
// loop and shows failures in the error box.
//
// Failures of the toolkit are std::exception and classes derived from it. One
// raised while an event is delivered is caught here (notify) and shown, and
// the program goes on; RunEntry shows one that escapes start-up or the loop.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstring>
#include <exception>
#include <new>
#include <optional>

namespace marvik::ui {

class TApplication : public QApplication {
    Q_OBJECT

public:
    // The toolkit's own start-up; also sets the application's version and icon.
    TApplication(int& argc, char** argv);
    // Destroys the main window first, while the toolkit still runs.
    ~TApplication() override;

    // The title is the application's name: the task-bar entry (the X window
    // class) and the caption of the error box. The main window's caption is
    // independent of it.
    void SetTitle(const QString& title);
    QString Title() const;

    // Allocates a Form cleared to zero, stores it in `reference` and only then
    // runs its constructor, so that `reference` already designates the window
    // under construction. If the constructor throws, `reference` is null again
    // and the failure passes on. The first form made becomes the main window,
    // owned by the application object.
    template <class Form> void CreateForm(Form*& reference);

    QWidget* MainWidget() const { return mainForm_; }

    // Shows the main window and dispatches events until it is closed.
    void Run();

    // The error box: critical icon, OK, the title as caption, what() as text.
    // Returns when the user has dismissed it.
    static void ShowException(const std::exception& failure);

    bool notify(QObject* receiver, QEvent* event) override;

private:
    QPointer<QWidget> mainForm_;
};

// Runs `handler`; a std::exception it raises is shown in the error box instead
// of passing on. For handlers called where an exception must not unwind
// through the toolkit (a destructor, the middle of showing a window).
template <class Handler> void CallHandler(Handler&& handler) noexcept
{
    try {
        handler();
    } catch (const std::exception& failure) {
        TApplication::ShowException(failure);
    }
}

// The program's entry, as main() calls it, all in one guarded region:
// initialise the application object, set its title to "Marvik", create
// MainForm, run the message loop. A std::exception escaping any of it is shown
// in the error box. Returns 0, the exit code, in every case but one: without
// a desktop session to show the window on (DesktopSessionProblem), it writes
// one line saying so to standard error and returns NoDesktopSessionExitCode.
// With --help or --version among the arguments it only writes the usage or
// the version to standard output and returns 0: no window, no board.
int RunEntry(int& argc, char** argv);

inline constexpr int NoDesktopSessionExitCode = 1;

template <class Form> void TApplication::CreateForm(Form*& reference)
{
    void* memory = ::operator new(sizeof(Form));
    std::memset(memory, 0, sizeof(Form));
    reference = static_cast<Form*>(memory);
    Form* form = nullptr;
    try {
        form = ::new (memory) Form(nullptr);
    } catch (...) {
        reference = nullptr;
        ::operator delete(memory);
        throw;
    }
    if (!mainForm_)
        mainForm_ = form;
}

} // namespace marvik::ui
