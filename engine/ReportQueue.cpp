#include "ReportQueue.h"

#include <utility>

namespace kalvex {

void ReportQueue::Add(Report report) {
    if (m_answering) {
        m_places[*m_answering - m_first].reports.push_back(std::move(report));
    } else if (m_places.empty()) {
        report();
    } else if (m_places.back().answered) {
        m_places.back().reports.push_back(std::move(report));
    } else {
        m_places.push_back({true, {std::move(report)}});
    }
}

ReportQueue::Ticket ReportQueue::Keep() {
    m_places.emplace_back();
    return m_first + m_places.size() - 1;
}

void ReportQueue::Answer(Ticket ticket, const std::function<void()>& answer) {
    // A ticket of places dropped by Clear has nowhere to go.
    if (ticket < m_first || ticket - m_first >= m_places.size()) {
        return;
    }
    m_answering = ticket;
    answer();
    m_answering.reset();
    m_places[ticket - m_first].answered = true;
    ShowAnswered();
}

void ReportQueue::Clear() {
    m_first += m_places.size();
    m_places.clear();
}

void ReportQueue::ShowAnswered() {
    while (!m_places.empty() && m_places.front().answered) {
        // Taken out first: a report may take a while, and the place is done with.
        const std::vector<Report> reports = std::move(m_places.front().reports);
        m_places.pop_front();
        ++m_first;
        for (const Report& report : reports) {
            report();
        }
    }
}

}  // namespace kalvex
