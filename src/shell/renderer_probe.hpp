#pragma once
// What the web view would draw with: a GPU, or software GL (llvmpipe and the like, as
// under Xvfb or on a machine without a render node). Accelerated compositing through
// software GL costs the web process much time and memory per frame, so the web view
// composites only when a real GPU is there.
#include <string>
#include <vector>

namespace tarrow {

enum class Renderer { software, gpu };

struct RendererFacts {
    // The environment asks Mesa for software rendering (LIBGL_ALWAYS_SOFTWARE, GALLIUM_DRIVER).
    bool software_requested = false;
    // The kernel drivers behind the DRM render nodes (/dev/dri/renderD*), e.g. "i915".
    std::vector<std::string> render_node_drivers;
};

Renderer classify_renderer(const RendererFacts& facts);
// Reads the environment and /sys/class/drm; cheap, touches no GL.
RendererFacts probe_renderer_facts();

}  // namespace tarrow
