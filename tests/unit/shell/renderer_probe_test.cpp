// Which renderer the web view is given: a GPU only when a render node has a real driver
// and the environment does not ask Mesa for software rendering.
#include <gtest/gtest.h>

#include "shell/renderer_probe.hpp"

namespace tarrow {
namespace {

TEST(RendererProbe, ClassifiesTheFacts) {
    struct Case {
        const char* what;
        RendererFacts facts;
        Renderer expected;
    };
    const Case cases[] = {
        {"no render node (Xvfb in a container)", {false, {}}, Renderer::software},
        {"a GPU's render node", {false, {"i915"}}, Renderer::gpu},
        {"software requested despite a GPU", {true, {"amdgpu"}}, Renderer::software},
        {"only virtual GEM and KMS nodes", {false, {"vgem", "vkms"}}, Renderer::software},
        {"a virtual node beside a GPU", {false, {"vgem", "nouveau"}}, Renderer::gpu},
        {"a node whose driver cannot be read", {false, {""}}, Renderer::software},
    };
    for (const Case& c : cases) EXPECT_EQ(classify_renderer(c.facts), c.expected) << c.what;
}

TEST(RendererProbe, MesaSoftwareSettingsAreRead) {
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    EXPECT_TRUE(probe_renderer_facts().software_requested);
    ::unsetenv("LIBGL_ALWAYS_SOFTWARE");
    ::setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    EXPECT_TRUE(probe_renderer_facts().software_requested);
    ::setenv("GALLIUM_DRIVER", "iris", 1);
    EXPECT_FALSE(probe_renderer_facts().software_requested);
    ::unsetenv("GALLIUM_DRIVER");
}

}  // namespace
}  // namespace tarrow
