/*
 * Keeps one-shot timers in an unsorted vector and finds the earliest by scanning. Increasing ids
 * identify timers and break ties between equal deadlines.
 */
#include "Companion/Daemon/TimerSet.h"

#include <algorithm>
#include <utility>

namespace companion {

TimerSet::Id TimerSet::add(platform::Deadline when, std::function<void()> action) {
  // Incrementing first makes 1 the first id, so `none` is not handed out.
  timers_.push_back({++lastId_, when, std::move(action)});
  return lastId_;
}

void TimerSet::cancel(Id id) {
  std::erase_if(timers_, [id](const Timer& timer) { return timer.id == id; });
}

void TimerSet::reset(Id& id, platform::Deadline when, std::function<void()> action) {
  cancel(id);
  id = add(when, std::move(action));
}

bool TimerSet::pending(Id id) const {
  return std::any_of(timers_.begin(), timers_.end(), [id](const Timer& timer) { return timer.id == id; });
}

std::optional<platform::Deadline> TimerSet::next() const {
  const auto earliest =
      std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) { return a.when < b.when; });
  if (earliest == timers_.end()) return std::nullopt;
  return earliest->when;
}

int TimerSet::pollMilliseconds() const {
  const auto when = next();
  return when ? when->pollMilliseconds() : -1;
}

void TimerSet::fireDue(platform::SteadyClock::time_point now) {
  // Deadlines and ids are copied because actions may add or cancel timers, which would invalidate
  // iterators into the vector. Timers added meanwhile are absent from this snapshot.
  std::vector<std::pair<platform::Deadline, Id>> due;
  for (const Timer& timer : timers_) {
    if (timer.when.when() <= now) due.emplace_back(timer.when, timer.id);
  }
  std::sort(due.begin(), due.end());  // the earliest first; equal ones in the order added
  for (const auto& [when, id] : due) {
    const auto timer =
        std::find_if(timers_.begin(), timers_.end(), [dueId = id](const Timer& t) { return t.id == dueId; });
    if (timer == timers_.end()) continue;  // cancelled by an earlier action
    // The action is moved out before the erase, so it can change timers_ without destroying itself
    // while running.
    std::function<void()> action = std::move(timer->action);
    timers_.erase(timer);
    action();
  }
}

}  // namespace companion
