/*
 * Chooses between GPU and software drawing in two steps: probe_renderer_facts() reads the
 * environment and sysfs, then classify_renderer() judges from those facts alone.
 */
#include "renderer_probe.hpp"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace tarrow {

namespace {

// The match is exact and case-sensitive; an unset variable matches nothing.
bool env_is(const char* name, std::initializer_list<std::string_view> values) {
    const char* v = std::getenv(name);
    if (!v) return false;
    for (std::string_view candidate : values)
        if (candidate == v) return true;
    return false;
}

// Render nodes whose driver has no GPU behind it.
bool software_driver(std::string_view driver) { return driver == "vgem" || driver == "vkms"; }

}  // namespace

Renderer classify_renderer(const RendererFacts& facts) {
    if (facts.software_requested) return Renderer::software;
    // One real driver is enough: "vgem" and "i915" together give gpu, while an empty name, "vkms"
    // or no node at all gives software.
    for (const std::string& driver : facts.render_node_drivers)
        if (!driver.empty() && !software_driver(driver)) return Renderer::gpu;
    return Renderer::software;
}

RendererFacts probe_renderer_facts() {
    namespace fs = std::filesystem;
    RendererFacts facts;
    facts.software_requested = env_is("LIBGL_ALWAYS_SOFTWARE", {"1", "true", "yes"}) ||
                               env_is("GALLIUM_DRIVER", {"llvmpipe", "softpipe", "swrast"});
    std::error_code ec;
    // A missing directory or a failed step does not throw: the loop ends and the nodes found so
    // far count.
    for (fs::directory_iterator it("/sys/class/drm", ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.rfind("renderD", 0) != 0) continue;
        std::error_code link_ec;
        fs::path driver = fs::read_symlink(it->path() / "device" / "driver", link_ec);
        // A driver link that cannot be read is kept as an empty name, which classify_renderer()
        // passes over.
        facts.render_node_drivers.push_back(link_ec ? std::string() : driver.filename().string());
    }
    return facts;
}

}  // namespace tarrow
