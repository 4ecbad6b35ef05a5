// WeakAnchor: the one weak anchor of an object whose callbacks may outlive it.
//
// An object that hands callbacks to a loop, a client or a thread keeps one WeakAnchor as a
// member (declared last, so that it goes first) and gives every callback a reference to it.
// A callback that finds its anchor gone does nothing: it never touches the object.
//
//     class Service {
//     public:
//         void start() {
//             post_(anchor_.bind([this] { step(); }));        // runs step only while *this lives
//             client_.readAsync(..., [this, anchor = anchor_.ref()](auto result) {
//                 if (!anchor.alive()) return;                // the same test, written out
//                 ...
//             });
//         }
//     private:
//         WeakAnchor anchor_;
//     };
//
// invalidate() orphans every reference handed out so far and leaves the anchor usable (a pump
// re-armed from scratch); retire() orphans them for good (a shut-down object), so that
// references and callbacks made afterwards are born dead. weak() gives the anchor as a place of
// a CallbackToken.
//
// Threads: the anchor belongs to its owner's thread, which alone invalidates, retires and
// destroys it; ref, weak and bind may be called from any thread while the owner does none of
// those. AnchorRef::alive may be called from any thread; it is only a hint there, since the
// owner may go right after it answered (a callback that acts on the owner runs on the owner's
// thread and tests there).
#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace xq::torvan {

// A callback's reference to a WeakAnchor. A default-made reference is never alive.
class AnchorRef {
public:
    AnchorRef() noexcept = default;

    [[nodiscard]] bool alive() const noexcept { return !cell_.expired(); }
    // The anchor as a place of a CallbackToken.
    [[nodiscard]] std::weak_ptr<void> const& weak() const noexcept { return cell_; }

private:
    friend class WeakAnchor;
    explicit AnchorRef(std::weak_ptr<void> cell) noexcept : cell_(std::move(cell)) {}

    std::weak_ptr<void> cell_;
};

class WeakAnchor {
public:
    WeakAnchor() : cell_(std::make_shared<Cell>()) {}
    WeakAnchor(WeakAnchor const&) = delete;
    WeakAnchor& operator=(WeakAnchor const&) = delete;

    [[nodiscard]] AnchorRef ref() const noexcept { return AnchorRef(cell_); }
    [[nodiscard]] std::weak_ptr<void> weak() const noexcept { return cell_; }

    // `function` wrapped so that it runs only while the anchor lives; the wrapper takes the
    // same arguments, returns nothing, and may be copied when `function` may.
    template <typename Function>
    [[nodiscard]] auto bind(Function&& function) const {
        return [anchor = ref(), function = std::forward<Function>(function)](auto&&... arguments) mutable {
            if (!anchor.alive()) return;
            static_cast<void>(std::invoke(function, std::forward<decltype(arguments)>(arguments)...));
        };
    }

    // Every reference made so far dies; later ones live again.
    void invalidate() { cell_ = std::make_shared<Cell>(); }
    // Every reference, made so far or later, is dead.
    void retire() noexcept { cell_.reset(); }
    [[nodiscard]] bool retired() const noexcept { return cell_ == nullptr; }

private:
    struct Cell {};
    std::shared_ptr<Cell> cell_;
};

}  // namespace xq::torvan
