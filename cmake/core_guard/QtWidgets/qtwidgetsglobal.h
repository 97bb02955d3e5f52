// Found before Qt's own header when a source of the core library (or a test of it) includes a
// widget header: the core links QtCore, QtGui and QtNetwork only and never the widgets.
#error "sorvel_core must not use QtWidgets: move this code to sorvel_ui"
