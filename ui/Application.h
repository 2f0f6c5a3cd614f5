// TApplication: the application object. It starts the window toolkit, carries
// the application's title, creates the main window (which the entry owns),
// runs the message loop and shows failures in the error box.
//
// Failures of the toolkit are std::exception and classes derived from it. One
// raised while an event is delivered is caught here (notify) and shown, and
// the program goes on; RunEntry shows one that escapes start-up or the loop.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <exception>
#include <memory>
#include <optional>

namespace marvik::ui {

class TApplication : public QApplication {
    Q_OBJECT

public:
    // The toolkit's own start-up; also sets the application's version and icon.
    TApplication(int& argc, char** argv);

    // The title is the application's name: the task-bar entry (the X window
    // class) and the caption of the error box. The main window's caption is
    // independent of it.
    void SetTitle(const QString& title);
    QString Title() const;

    // Makes a Form, which stores itself in its global pointer (MainForm) as
    // the first step of its constructor and clears it again if the
    // constructor fails or once it is destroyed; a failure passes on. The
    // first form made becomes the main window: Run shows it, and closing it
    // ends the message loop. The caller owns the form and must destroy it
    // while the application object still exists.
    template <class Form> std::unique_ptr<Form> CreateForm();

    QWidget* MainWidget() const { return mainForm_; }

    // Shows the main window and dispatches events until it is closed.
    void Run();

    // The error box: critical icon, OK, the title as caption, what() as text.
    // Returns when the user has dismissed it. The event loop runs meanwhile,
    // timers included. A failure while a box is up is not shown in a second
    // box on top of it: a fault that repeats on every tick would otherwise
    // stack boxes, ten a second, without end.
    static void ShowException(const std::exception& failure);
    static void ShowFailure(const QString& text);
    // Dismisses the error box that is up, as its OK button does; nothing when
    // none is.
    static void DismissFailure();

    // A failure raised where an event is delivered is shown in the error
    // box, or kept by the innermost TFailureHold while one exists.
    bool notify(QObject* receiver, QEvent* event) override;

private:
    QPointer<QWidget> mainForm_;
};

// While one exists, a failure that TApplication::notify catches is kept here
// instead of shown at once; the first one counts. The poll cycle holds its
// failures so that their box comes once the cycle has ended, and the next
// ticks run as usual while the box is up. One per scope, on the GUI thread;
// they nest.
class TFailureHold {
public:
    TFailureHold() noexcept;
    ~TFailureHold();
    TFailureHold(const TFailureHold&) = delete;
    TFailureHold& operator=(const TFailureHold&) = delete;

    void Note(const std::exception& failure) noexcept;
    // The text of the first failure kept, and none kept from then on.
    std::optional<QString> Take() noexcept;

private:
    TFailureHold* outer_;
    std::optional<QString> first_;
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
// a desktop session to show the window on (DesktopSessionProblem), or with a
// limit on open files below what the window needs (DescriptorLimitProblem),
// it writes one line saying so to standard error and returns
// NoDesktopSessionExitCode or TooFewDescriptorsExitCode.
// With --help or --version among the arguments it only writes the usage or
// the version to standard output and returns 0: no window, no board.
int RunEntry(int& argc, char** argv);

inline constexpr int NoDesktopSessionExitCode = 1;
inline constexpr int TooFewDescriptorsExitCode = 1;

template <class Form> std::unique_ptr<Form> TApplication::CreateForm()
{
    auto form = std::make_unique<Form>(nullptr);
    if (!mainForm_)
        mainForm_ = form.get();
    return form;
}

} // namespace marvik::ui
