#pragma once
// Events sent from any thread, held until the window's thread hands them to the page
// together: a burst (a selection's files each bring several) costs the page one script
// to run instead of one per event.
#include <mutex>
#include <string>
#include <vector>

namespace tarrow {

class PendingEvents {
public:
    struct Event {
        std::string name;
        std::string message;  // {event, id, payload} as JSON text
    };

    // Adds one after those before it; true when the holder was empty, so the caller asks
    // for a delivery (one is then on its way for everything added until it takes them).
    bool add(std::string name, std::string message);
    // Everything added so far, in order; the holder is empty again.
    std::vector<Event> take();

private:
    std::mutex mutex_;
    std::vector<Event> events_;
};

}  // namespace tarrow
