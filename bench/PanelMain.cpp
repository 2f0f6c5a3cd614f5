// bench_panel: the floor for the display, the bare panel alone (BarePanel.cpp).
#include "BarePanel.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const std::unique_ptr<QWidget> panel = marvik::bench::MakeBarePanel();
    panel->show();
    return app.exec();
}
