// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cmath>

/// A token bucket: filled at a rate up to its burst, spent as reading goes. It
/// has no timer of its own; it is filled when asked, from the time since.
/// It also keeps the current episode above the rate (since when, and how
/// often reading waited), so that each is logged once, not at every wait.
class RateBucket
{
public:
    /// A full bucket at @p nowMs.
    RateBucket(double burst, qint64 nowMs)
        : m_tokens(burst)
        , m_atMs(nowMs)
    {
    }

    /// Fills the bucket up to @p nowMs and returns what it holds.
    double fill(qint64 nowMs, double perSecond, double burst)
    {
        m_tokens = std::min(burst, m_tokens + double(nowMs - m_atMs) * perSecond / 1000.0);
        m_atMs = nowMs;
        return m_tokens;
    }
    void spend(double tokens) { m_tokens -= tokens; }
    /// Ends the episode above the rate (once the bucket filled up again).
    void endEpisode()
    {
        m_limitedSinceMs = -1;
        m_waits = 0;
    }
    /// Counts a wait of reading; true when it starts an episode.
    bool waits(qint64 nowMs)
    {
        ++m_waits;
        if (m_limitedSinceMs >= 0)
            return false;
        m_limitedSinceMs = nowMs;
        return true;
    }
    /// Milliseconds until the bucket holds a tenth of a second's tokens (at
    /// least one): a peer above the rate costs a few wake-ups a second, not one
    /// a token.
    int waitMs(double perSecond, double burst) const
    {
        const double wanted = std::min(burst, std::max(1.0, perSecond / 10));
        return std::max(1, int(std::ceil((wanted - m_tokens) * 1000.0 / perSecond)));
    }
    /// Whether an episode above the rate runs.
    bool isLimited() const { return m_limitedSinceMs >= 0; }
    /// How often reading waited in the current episode, and for how many seconds it ran by @p nowMs.
    qint64 waitCount() const { return m_waits; }
    qint64 limitedSeconds(qint64 nowMs) const { return (nowMs - m_limitedSinceMs) / 1000; }

private:
    double m_tokens;
    qint64 m_atMs;
    qint64 m_limitedSinceMs = -1;
    qint64 m_waits = 0;
};
