// Accessible interfaces of the program's own painted controls, installed with
// Qt's accessibility once per process, before the first is asked for.
#pragma once

#include <QAccessible>
#include <QObject>
#include <QString>

namespace marvik::ui {

// The factory for controls of class `Widget`: an `Interface` over each.
template <typename Widget, typename Interface>
QAccessibleInterface* AccessibleFactory(const QString&, QObject* object)
{
    if (auto* widget = qobject_cast<Widget*>(object))
        return new Interface(widget);
    return nullptr;
}

// Installs `Factory` with Qt's accessibility; later calls do nothing.
template <QAccessible::InterfaceFactory Factory> void InstallFactoryOnce()
{
    static const bool installed = [] {
        QAccessible::installFactory(Factory);
        return true;
    }();
    Q_UNUSED(installed);
}

// Installs the factory for controls of class `Widget`; later calls do
// nothing. Call it from the control's constructor.
template <typename Widget, typename Interface> void InstallAccessibleFactoryOnce()
{
    InstallFactoryOnce<&AccessibleFactory<Widget, Interface>>();
}

// An indicator's accessible name: its label's text, then what it shows
// ("Digital Input 1, on"); the label alone while it shows nothing yet.
inline QString WithState(const QString& label, const QString& state)
{
    return state.isEmpty() ? label : label + QStringLiteral(", ") + state;
}

// Tells a screen reader that what `control` shows has changed: its name and
// its description both carry the state.
inline void NotifyStateShown(QObject* control)
{
    for (const QAccessible::Event kind :
         {QAccessible::NameChanged, QAccessible::DescriptionChanged}) {
        QAccessibleEvent event(control, kind);
        QAccessible::updateAccessibility(&event);
    }
}

} // namespace marvik::ui
