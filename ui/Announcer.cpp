#include "Announcer.h"

#include "AccessibleFactory.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QStatusBar>

namespace marvik::ui {

namespace {

class AccessibleNotice : public QAccessibleWidget {
public:
    explicit AccessibleNotice(TNotice* notice)
        : QAccessibleWidget(notice, QAccessible::Notification)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return static_cast<const TNotice*>(widget())->Text();
        return QAccessibleWidget::text(t);
    }
};

} // namespace

TNotice::TNotice(const QString& text, QWidget* parent) : QWidget(parent), text_(text)
{
    InstallAccessibleFactoryOnce<TNotice, AccessibleNotice>();
    setFocusPolicy(Qt::NoFocus);
    resize(0, 0);
    show();
}

TAnnouncer::TAnnouncer(QStatusBar* statusBar) : QObject(statusBar), statusBar_(statusBar)
{
    // The status bar tells of a new text only (showMessage ignores the one
    // already shown), so each change is announced once.
    connect(statusBar, &QStatusBar::messageChanged, this, &TAnnouncer::Announce);
}

void TAnnouncer::Announce(const QString& text)
{
    if (text.isEmpty() || text == last_)
        return;
    last_ = text;
    // A notification that appears is read out: its name is the news. A new
    // notice appears by being shown (once the window is); one made before
    // appears again.
    TNotice*& notice = notices_[text];
    if (notice == nullptr) {
        notice = new TNotice(text, statusBar_);
        return;
    }
    QAccessibleEvent event(notice, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&event);
}

} // namespace marvik::ui
