// The application with the window tests' shell extension.
#include <memory>

#include "app/run.hpp"
#include "automation_extension.hpp"

int main() {
  using quorvane::test::AutomationExtension;
  using quorvane::test::AutomationSettings;
  return quorvane::app::run(std::make_shared<AutomationExtension>(AutomationSettings::from_env()));
}
