#pragma once
// Which page callbacks listen to which event. Touched on the main thread only.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tarrow {

class EventListeners {
public:
    void listen(const std::string& event, std::uint64_t id) { by_event_[event].insert(id); }
    void unlisten(const std::string& event, std::uint64_t id) {
        auto it = by_event_.find(event);
        if (it == by_event_.end()) return;
        it->second.erase(id);
        if (it->second.empty()) by_event_.erase(it);
    }
    std::vector<std::uint64_t> of(const std::string& event) const {
        auto it = by_event_.find(event);
        return it == by_event_.end() ? std::vector<std::uint64_t>{}
                                     : std::vector<std::uint64_t>(it->second.begin(), it->second.end());
    }
    // A new page load drops the old page's callbacks.
    void clear() { by_event_.clear(); }

private:
    std::map<std::string, std::set<std::uint64_t>> by_event_;
};

}  // namespace tarrow
