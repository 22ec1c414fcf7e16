#pragma once
#include <functional>
#include <memory>

#include "remote/conn_params.hpp"
#include "remote/remote.hpp"

namespace tarrow {

// The only way the system connects: a logged-in Remote or the user-visible error. Every
// wait of the connect ends once `interrupt` is raised, and it fails with "Cancelled".
Result<std::unique_ptr<Remote>> open_remote(const ConnParams& params, const ConnectPaths& paths,
                                            Interrupt* interrupt = nullptr);

// How a session's command connection and its transfer worker connect: open_remote in
// the application, a stand-in in tests.
using Opener = std::function<Result<std::unique_ptr<Remote>>(const ConnParams&, const ConnectPaths&, Interrupt*)>;

}  // namespace tarrow
