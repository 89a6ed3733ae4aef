// The headless display: nobody is looking, so the key wait is the text console's.
#include "platform/console.h"
#include "platform/display.h"

namespace platform {

namespace {
class NoneDisplay final : public Display {
 public:
  void wait_key(const Screen&) override { console_wait_key_text(); }
};
}  // namespace

std::unique_ptr<Display> open_display_none(const Screen&, std::string&) {
  return std::make_unique<NoneDisplay>();
}

}  // namespace platform
