// The widget tests run in one QApplication on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>

namespace {

QtMessageHandler defaultHandler = nullptr;

// The offscreen platform tells of every window feature it lacks; the rest goes on.
void DropPlatformNotices(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith("This plugin does not support")) return;
  defaultHandler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  defaultHandler = qInstallMessageHandler(DropPlatformNotices);
  QApplication app(argc, argv);
  QApplication::setApplicationDisplayName("Dorvan");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
