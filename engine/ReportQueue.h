#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace kalvex {

// Keeps a run's reports in the order of the walk while actions answer later: what is reported
// after an action that has not answered yet waits behind the place kept for that action's
// reports, and is shown once every place before it is filled. With nothing waiting, a report
// is shown at once.
class ReportQueue {
public:
    using Report = std::function<void()>;
    using Ticket = std::uint64_t;

    // Shows `report`, or keeps it behind those that wait; while an action's answer is reported,
    // it goes to that action's place.
    void Add(Report report);
    // Keeps a place for the reports of an action asked now.
    Ticket Keep();
    // Reports the answer of the action of `ticket` (`answer` adds its reports), then shows
    // every report that no longer waits.
    void Answer(Ticket ticket, const std::function<void()>& answer);
    // Drops what waits, unshown: the run ends without it.
    void Clear();

private:
    struct Place {
        bool answered = false;
        std::vector<Report> reports;
    };
    void ShowAnswered();

    std::deque<Place> m_places;
    Ticket m_first = 0;  // the ticket of the first place
    std::optional<Ticket> m_answering;
};

}  // namespace kalvex
