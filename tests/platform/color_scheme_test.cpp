// The desktop's colour scheme as the program reads it at start: the portal's "color-scheme"
// setting (the tests' own portal, through ReadOne or the older Read), and unknown where the
// portal says nothing and no platform theme brings a palette (the test X server has none).

#include <gtest/gtest.h>

#include "platform/color_scheme.h"
#include "platform/portal_service.h"

namespace vesnel::platform {
namespace {

struct SchemeCase {
    const char* name;
    std::vector<std::string> portal;  // its answers; none: no portal on the bus
    bool with_portal;
    ColorScheme scheme;
};

const SchemeCase scheme_cases[] = {
    {"PortalPrefersDark", {"--color-scheme", "1"}, true, ColorScheme::Dark},
    {"PortalPrefersLight", {"--color-scheme", "2"}, true, ColorScheme::Light},
    {"OlderPortalPrefersLight", {"--color-scheme", "2", "--read-only"}, true, ColorScheme::Light},
    {"OlderPortalPrefersDark", {"--color-scheme", "1", "--read-only"}, true, ColorScheme::Dark},
    {"PortalWithoutPreference", {"--color-scheme", "0"}, true, ColorScheme::Unknown},
    {"PortalWithoutTheSetting", {}, true, ColorScheme::Unknown},
    {"NoPortal", {}, false, ColorScheme::Unknown},
};

class DesktopScheme : public ::testing::TestWithParam<SchemeCase> {};

TEST_P(DesktopScheme, IsWhatThePortalSaysElseUnknown) {
    const SchemeCase& c = GetParam();
    std::optional<testing::PortalService> portal;
    if (c.with_portal) portal.emplace(c.portal);
    EXPECT_EQ(desktop_color_scheme(), c.scheme);
}

INSTANTIATE_TEST_SUITE_P(Cases, DesktopScheme, ::testing::ValuesIn(scheme_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesnel::platform
