// TAnnouncer: tells a screen reader each new text of a status bar once, as a
// notification that appears, the way a screen reader presents news from a
// window that does not have its attention. The status bar itself only
// changes its name, which a screen reader reads when asked but does not
// speak of its own accord. A cycle that sets the text already shown tells
// nothing.
#pragma once

#include <QObject>
#include <QString>
#include <QWidget>
#include <map>

class QStatusBar;

namespace marvik::ui {

// One notification: a text of its own for as long as it lives, so that a
// screen reader that reads it late, while the window is busy, still reads
// the text that it announced. It has no size and shows nothing.
class TNotice : public QWidget {
    Q_OBJECT

public:
    TNotice(const QString& text, QWidget* parent);
    const QString& Text() const { return text_; }

private:
    QString text_;
};

class TAnnouncer : public QObject {
    Q_OBJECT

public:
    // Announces the messages of `statusBar`, under which its notices live.
    explicit TAnnouncer(QStatusBar* statusBar);

private:
    void Announce(const QString& text);

    QStatusBar* statusBar_;
    QString last_;
    std::map<QString, TNotice*> notices_; // one per text, made when first announced
};

} // namespace marvik::ui
