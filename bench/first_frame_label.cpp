// The floor of the cold-start benchmark: the least Qt Widgets program, one window with one
// label, from its start to its first painted frame, reported as first_frame.hpp says.

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "first_frame.hpp"

int main(int argc, char** argv) {
    quillmont::bench::report_step("main");
    QApplication app(argc, argv);
    quillmont::bench::report_step("application");
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Quillmont Controller"), &window));
    window.resize(1320, 780);
    quillmont::bench::report_step("window");
    quillmont::bench::show_first_frame(window);
}
