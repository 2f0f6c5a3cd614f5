// On Windows Qt sends the messages of a window program to the debugger's
// output unless the program has a console window, even when standard error
// leads to a file or a pipe (marvik.exe 2> log.txt). Here they go to
// standard error whenever there is one. A window program started from a
// console does not share it by default; when diagnostics were asked for, it
// attaches to that console, so that they appear where the user asked.
#include "DiagnosticOutput.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <windows.h>

namespace marvik::ui {
namespace {

bool HasStandardError()
{
    const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

void ToStandardError(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QString line = qFormatLogMessage(type, context, message);
    if (line.isNull())
        return;
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

void ShowDiagnostics(bool asked)
{
    if (!HasStandardError()) {
        if (!asked || !AttachConsole(ATTACH_PARENT_PROCESS))
            return; // the debugger's output, as Qt has it
        if (std::freopen("CONOUT$", "w", stderr) == nullptr)
            return;
    }
    qInstallMessageHandler(ToStandardError);
}

} // namespace marvik::ui
