#include "Application.h"

#include "AppIcon.h"
#include "BoardLog.h"
#include "CloseOnSignal.h"
#include "Unit1.h"

#include <QMessageBox>
#include <optional>

namespace marvik::ui {

namespace {
const QString ApplicationTitle = QStringLiteral("Marvik");
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationVersion(QStringLiteral(MARVIK_VERSION));
    setWindowIcon(MainIcon());
    // Ties the windows to the desktop entry (the Wayland app id).
    setDesktopFileName(QStringLiteral("org.marvik.Marvik"));
}

TApplication::~TApplication()
{
    // The main window's destruction closes the board (FormDestroy); it has to
    // happen while the toolkit still exists.
    delete mainForm_.data();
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
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(),
                    QString::fromUtf8(failure.what()), QMessageBox::Ok);
    box.exec();
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& failure) {
        ShowException(failure);
        return false;
    }
}

int RunEntry(int& argc, char** argv)
{
    // Declared outside the guarded region so that the error box can still be
    // shown, and so that the main window is destroyed (and the board closed)
    // only after the entry has returned.
    std::optional<TApplication> application;
    try {
        application.emplace(argc, argv);
        application->SetTitle(ApplicationTitle);
        InstallBoardDiagnostics();
        // Before the window is made: a signal during the board's open is
        // handled as soon as the loop runs.
        const TCloseOnSignal closeOnSignal([&application] {
            if (QWidget* window = application->MainWidget())
                window->close();
            else
                QCoreApplication::quit();
        });
        application->CreateForm(MainForm);
        application->Run();
    } catch (const std::exception& failure) {
        if (application)
            TApplication::ShowException(failure);
    }
    return 0;
}

} // namespace marvik::ui
