// SPDX-License-Identifier: MIT
#pragma once

#include <QFuture>
#include <QHttpServerResponse>

#include <functional>
#include <memory>

/// An answer of the board's server: at once, or once the store has fed a
/// day's records (folded or written on the store's thread) and finished.
struct BoardReply
{
    /// Finishes when the store is done; not valid for an answer made at once.
    QFuture<void> store;
    /// Makes the answer, on the loop's thread, once the store is done.
    std::function<QHttpServerResponse()> make;

    static BoardReply now(QHttpServerResponse &&response)
    {
        auto held = std::make_shared<QHttpServerResponse>(std::move(response));
        return {QFuture<void>(), [held] { return std::move(*held); }};
    }
    static BoardReply afterStore(QFuture<void> store, std::function<QHttpServerResponse()> make)
    {
        return {std::move(store), std::move(make)};
    }
    /// No answer from here: the WebSocket's handshake, which its own server answers.
    static BoardReply none() { return {}; }
    bool isNone() const { return !make; }
};
