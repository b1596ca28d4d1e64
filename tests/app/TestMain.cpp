// Runs every registered test class under the program's own application object,
// so that failures escaping event handlers reach the real error report.
#include <QTest>

#include "TestRegistry.h"
#include "app/Application.h"

namespace apptest {

std::vector<TestFactory>& Registry() {
  static std::vector<TestFactory> registry;
  return registry;
}

int RunAbortChild();  // ErrorReportTest.cpp

}  // namespace apptest

int main(int argc, char** argv) {
  keldora::Application app(argc, argv);
  if (qEnvironmentVariableIsSet("APPTEST_ABORT_CHILD")) return apptest::RunAbortChild();
  int failed = 0;
  for (const auto& make : apptest::Registry()) {
    std::unique_ptr<QObject> test = make();
    failed += QTest::qExec(test.get(), argc, argv);
  }
  return failed == 0 ? 0 : 1;
}
