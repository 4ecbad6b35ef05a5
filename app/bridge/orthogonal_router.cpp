#include "orthogonal_router.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <unordered_map>
#include <utility>

namespace xq::torvan {
namespace {

// Coordinates closer than this are one line (the input has at most 17 significant digits
// and magnitudes up to 1e7, so real distinct lines are much further apart).
constexpr double kEpsilon = 1e-7;

// Search directions; a direction's reverse is its value with the low bit flipped.
enum Dir : std::uint8_t { kUp = 0, kDown = 1, kLeft = 2, kRight = 3 };
constexpr int kStepX[4] = {0, 0, -1, 1};
constexpr int kStepY[4] = {-1, 1, 0, 0};

Dir reverse(Dir d) { return static_cast<Dir>(d ^ 1); }

Dir toDir(PortDirection direction) {
    switch (direction) {
        case PortDirection::Up: return kUp;
        case PortDirection::Down: return kDown;
        case PortDirection::Left: return kLeft;
        case PortDirection::Right: return kRight;
    }
    return kRight;
}

// The sorted distinct coordinates of the grid lines across one axis.
class Axis {
public:
    void add(double value) { values_.push_back(value); }
    void finish() {
        std::sort(values_.begin(), values_.end());
        values_.erase(std::unique(values_.begin(), values_.end()), values_.end());
    }
    std::uint32_t size() const { return static_cast<std::uint32_t>(values_.size()); }
    double operator[](std::uint32_t i) const { return values_[i]; }
    // Index of a value added before finish().
    std::uint32_t indexOf(double value) const { return firstAtLeast(value); }
    std::uint32_t firstAtLeast(double value) const {
        return static_cast<std::uint32_t>(std::lower_bound(values_.begin(), values_.end(), value) - values_.begin());
    }
    std::uint32_t firstAbove(double value) const {
        return static_cast<std::uint32_t>(std::upper_bound(values_.begin(), values_.end(), value) - values_.begin());
    }

private:
    std::vector<double> values_;
};

// The unit edges of each grid line that cross a shape's interior, as sorted [first, end) runs.
class BlockedRuns {
public:
    explicit BlockedRuns(std::uint32_t lines) : lines_(lines) {}

    void add(std::uint32_t line, std::uint32_t first, std::uint32_t end) {
        if (first < end) lines_[line].emplace_back(first, end);
    }

    void finish() {
        for (auto& runs : lines_) {
            if (runs.size() < 2) continue;
            std::sort(runs.begin(), runs.end());
            std::size_t out = 0;
            for (std::size_t i = 1; i < runs.size(); ++i) {
                if (runs[i].first <= runs[out].second) {
                    runs[out].second = std::max(runs[out].second, runs[i].second);
                } else {
                    runs[++out] = runs[i];
                }
            }
            runs.resize(out + 1);
        }
    }

    // True when an edge of [first, end) on the line is blocked.
    bool anyBlocked(std::uint32_t line, std::uint32_t first, std::uint32_t end) const {
        auto const& runs = lines_[line];
        // The first run that ends after first.
        auto it = std::upper_bound(
            runs.begin(), runs.end(), first,
            [](std::uint32_t e, std::pair<std::uint32_t, std::uint32_t> const& run) { return e < run.second; });
        return it != runs.end() && it->first < end;
    }

    // The longest stretch of vertices [low, high] around vertex on the line whose edges are
    // all free; count is the number of vertices on the line.
    std::pair<std::uint32_t, std::uint32_t> freeSpan(std::uint32_t line, std::uint32_t vertex,
                                                     std::uint32_t count) const {
        auto const& runs = lines_[line];
        auto firstAfter = [&](std::uint32_t v) {  // the first run starting after v
            return std::upper_bound(
                runs.begin(), runs.end(), v,
                [](std::uint32_t x, std::pair<std::uint32_t, std::uint32_t> const& run) { return x < run.first; });
        };
        std::uint32_t low = 0;
        if (vertex > 0) {
            auto const it = firstAfter(vertex - 1);
            if (it != runs.begin()) low = (it - 1)->second >= vertex ? vertex : (it - 1)->second;
        }
        std::uint32_t high = count - 1;
        auto const it = firstAfter(vertex);
        if (it != runs.begin() && (it - 1)->second > vertex)
            high = vertex;
        else if (it != runs.end())
            high = it->first;
        return {low, high};
    }

    bool blocked(std::uint32_t line, std::uint32_t edge) const {
        auto const& runs = lines_[line];
        auto it = std::upper_bound(
            runs.begin(), runs.end(), edge,
            [](std::uint32_t e, std::pair<std::uint32_t, std::uint32_t> const& run) { return e < run.first; });
        if (it == runs.begin()) return false;
        --it;
        return edge < it->second;
    }

private:
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> lines_;
};

// Best costs of the search states of one A* run, by state key. Open addressing; a slot
// belongs to the current run only when its stamp matches, so a new run costs nothing to
// start. A state's parent is not stored: its vertex is the neighbour against the state's
// direction, and the entry keeps the direction the parent was reached in (16 bytes a state).
class SearchTable {
public:
    struct Entry {
        std::uint64_t key;
        float cost;
        std::uint32_t stamp : 29;
        std::uint32_t parentDir : 2;
        std::uint32_t closed : 1;
    };
    static_assert(sizeof(Entry) == 16);

    void reset() {
        count_ = 0;
        if (++stamp_ == (1u << 29)) {
            for (Entry& e : slots_) e.stamp = 0;
            stamp_ = 1;
        }
        if (slots_.empty()) slots_.assign(4096, Entry{0, 0, 0, 0, 0});
    }

    Entry* find(std::uint64_t key) {
        std::size_t const mask = slots_.size() - 1;
        for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
            Entry& e = slots_[i];
            if (e.stamp != stamp_) return nullptr;
            if (e.key == key) return &e;
        }
    }

    // The entry of key, created with infinite cost when new. Valid until the next call.
    Entry& at(std::uint64_t key) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        std::size_t const mask = slots_.size() - 1;
        for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
            Entry& e = slots_[i];
            if (e.stamp != stamp_) {
                e = Entry{key, std::numeric_limits<float>::infinity(), stamp_, 0, 0};
                ++count_;
                return e;
            }
            if (e.key == key) return e;
        }
    }

private:
    static std::size_t hash(std::uint64_t key) {
        key ^= key >> 33;
        key *= 0xFF51AFD7ED558CCDull;
        key ^= key >> 33;
        return static_cast<std::size_t>(key);
    }

    void grow() {
        std::vector<Entry> old(slots_.size() * 2, Entry{0, 0, 0, 0, 0});
        old.swap(slots_);
        std::size_t const mask = slots_.size() - 1;
        for (Entry const& e : old) {
            if (e.stamp != stamp_) continue;
            std::size_t i = hash(e.key) & mask;
            while (slots_[i].stamp == stamp_) i = (i + 1) & mask;
            slots_[i] = e;
        }
    }

    std::vector<Entry> slots_;
    std::size_t count_ = 0;
    std::uint32_t stamp_ = 0;
};

// Shapes bucketed on a uniform grid for segment tests; shapes much larger than a bucket are
// tested always.
class ShapeIndex {
public:
    explicit ShapeIndex(std::vector<RoutingRect> const& shapes) : shapes_(shapes) {
        double extent = 0;
        for (RoutingRect const& r : shapes) extent += (r.right - r.left) + (r.bottom - r.top);
        cell_ = shapes.empty() ? 1 : std::max(1.0, extent / static_cast<double>(shapes.size()));
        for (std::uint32_t i = 0; i < shapes.size(); ++i) {
            RoutingRect const& r = shapes[i];
            long long const x0 = cellOf(r.left), x1 = cellOf(r.right), y0 = cellOf(r.top), y1 = cellOf(r.bottom);
            if (x1 - x0 > 16 || y1 - y0 > 16) {
                large_.push_back(i);
                continue;
            }
            for (long long cy = y0; cy <= y1; ++cy) {
                for (long long cx = x0; cx <= x1; ++cx) buckets_[key(cx, cy)].push_back(i);
            }
        }
    }

    // True when the axis-parallel segment crosses the open interior of a shape.
    bool crossesShape(RoutePoint a, RoutePoint b) const {
        double const left = std::min(a.x, b.x), right = std::max(a.x, b.x);
        double const top = std::min(a.y, b.y), bottom = std::max(a.y, b.y);
        auto crosses = [&](std::uint32_t i) {
            RoutingRect const& r = shapes_[i];
            return left < r.right && right > r.left && top < r.bottom && bottom > r.top;
        };
        for (std::uint32_t i : large_) {
            if (crosses(i)) return true;
        }
        long long const x0 = cellOf(left), x1 = cellOf(right), y0 = cellOf(top), y1 = cellOf(bottom);
        for (long long cy = y0; cy <= y1; ++cy) {
            for (long long cx = x0; cx <= x1; ++cx) {
                auto it = buckets_.find(key(cx, cy));
                if (it == buckets_.end()) continue;
                for (std::uint32_t i : it->second) {
                    if (crosses(i)) return true;
                }
            }
        }
        return false;
    }

private:
    long long cellOf(double v) const { return static_cast<long long>(std::floor(v / cell_)); }
    static std::uint64_t key(long long cx, long long cy) {
        return (static_cast<std::uint64_t>(cx) << 32) ^ static_cast<std::uint64_t>(cy & 0xFFFFFFFF);
    }

    std::vector<RoutingRect> const& shapes_;
    double cell_ = 1;
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> buckets_;
    std::vector<std::uint32_t> large_;
};

RoutePoint stubEnd(ConnectorEnd const& end, RoutingRect const& shape, double buffer) {
    switch (end.direction) {
        case PortDirection::Up: return {end.point.x, shape.top - buffer};
        case PortDirection::Down: return {end.point.x, shape.bottom + buffer};
        case PortDirection::Left: return {shape.left - buffer, end.point.y};
        case PortDirection::Right: return {shape.right + buffer, end.point.y};
    }
    return end.point;
}

bool samePoint(RoutePoint a, RoutePoint b) { return a.x == b.x && a.y == b.y; }

// Drops repeated points and the middle points of straight runs; keeps both ends.
std::vector<RoutePoint> simplify(std::vector<RoutePoint> const& points) {
    std::vector<RoutePoint> out;
    out.reserve(points.size());
    for (RoutePoint const& p : points) {
        if (!out.empty() && samePoint(out.back(), p)) continue;
        if (out.size() >= 2) {
            RoutePoint const& a = out[out.size() - 2];
            RoutePoint const& b = out.back();
            bool const straight = (a.x == b.x && b.x == p.x && (b.y - a.y) * (p.y - b.y) > 0) ||
                                  (a.y == b.y && b.y == p.y && (b.x - a.x) * (p.x - b.x) > 0);
            if (straight)
                out.back() = p;
            else
                out.push_back(p);
        } else {
            out.push_back(p);
        }
    }
    if (out.size() == 1) out.push_back(out.front());
    return out;
}

// Splits a port's segment at the end of its stub with a zero-length jog, so that the stretch
// beyond the stub can be nudged while the stub stays on its port.
void insertStubJogs(std::vector<RoutePoint>& points, double buffer) {
    auto jog = [&](std::size_t from, std::size_t to, double room) -> std::size_t {
        RoutePoint const a = points[from], b = points[to];
        double const length = std::abs(b.x - a.x) + std::abs(b.y - a.y);
        if (!(length > room)) return 0;
        RoutePoint const end{a.x + (b.x - a.x) / length * buffer, a.y + (b.y - a.y) / length * buffer};
        std::size_t const at = std::max(from, to);
        points.insert(points.begin() + static_cast<long>(at), {end, end});
        return 2;
    };
    bool const single = points.size() == 2;
    jog(0, 1, single ? 2 * buffer : buffer);
    std::size_t const last = points.size() - 1;
    jog(last, last - 1, single ? 2 * buffer : buffer);
}

class GridSearch {
    // An open state: the heap's top has the lowest estimate, then the lowest remainder.
    struct Open {
        float f;
        float h;
        std::uint64_t key;
        bool operator<(Open const& o) const { return f > o.f || (f == o.f && h > o.h); }
    };

public:
    GridSearch(std::vector<RoutingRect> const& shapes, std::vector<ConnectorSpec> const& connectors,
               RoutingParameters const& parameters)
        : parameters_(parameters) {
        double const buffer = parameters.shapeBuffer;
        for (RoutingRect const& r : shapes) {
            xs_.add(r.left - buffer);
            xs_.add(r.right + buffer);
            ys_.add(r.top - buffer);
            ys_.add(r.bottom + buffer);
        }
        for (ConnectorSpec const& c : connectors) {
            for (ConnectorEnd const* end : {&c.source, &c.target}) {
                RoutePoint const stub = stubEnd(*end, shapes[end->shape], buffer);
                xs_.add(stub.x);
                ys_.add(stub.y);
            }
        }
        xs_.finish();
        ys_.finish();
        for (int tier = 0; tier < 2; ++tier) {
            rows_.emplace_back(ys_.size());
            columns_.emplace_back(xs_.size());
        }
        if (xs_.size() == 0 || ys_.size() == 0) return;
        for (RoutingRect const& r : shapes) {
            block(0, {r.left - buffer, r.top - buffer, r.right + buffer, r.bottom + buffer});
            block(1, r);
        }
        for (int tier = 0; tier < 2; ++tier) {
            rows_[tier].finish();
            columns_[tier].finish();
        }

        // The visibility lines of the first tier: from every corner of a grown shape and from
        // every stub end, a line runs both ways until it meets a grown shape; the search
        // turns only where two such lines cross, and runs from crossing to crossing.
        std::vector<std::vector<std::uint32_t>> rowSeeds(ys_.size()), columnSeeds(xs_.size());
        auto seed = [&](double x, double y) {
            std::uint32_t const i = xs_.indexOf(x), j = ys_.indexOf(y);
            rowSeeds[j].push_back(i);
            columnSeeds[i].push_back(j);
        };
        for (RoutingRect const& r : shapes) {
            for (double const x : {r.left - buffer, r.right + buffer}) {
                for (double const y : {r.top - buffer, r.bottom + buffer}) seed(x, y);
            }
        }
        for (ConnectorSpec const& c : connectors) {
            for (ConnectorEnd const* end : {&c.source, &c.target}) {
                RoutePoint const stub = stubEnd(*end, shapes[end->shape], buffer);
                seed(stub.x, stub.y);
            }
        }
        auto spans = [](BlockedRuns const& runs, std::uint32_t line, std::vector<std::uint32_t> const& seeds,
                        std::uint32_t count) {
            std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
            for (std::uint32_t const v : seeds) out.push_back(runs.freeSpan(line, v, count));
            std::sort(out.begin(), out.end());
            out.erase(std::unique(out.begin(), out.end()), out.end());
            return out;
        };
        std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> rowSpans(ys_.size());
        for (std::uint32_t j = 0; j < ys_.size(); ++j) rowSpans[j] = spans(rows_[0], j, rowSeeds[j], xs_.size());
        rowVertices_.resize(ys_.size());
        columnVertices_.resize(xs_.size());
        rowUse_.resize(ys_.size());
        columnUse_.resize(xs_.size());
        for (std::uint32_t i = 0; i < xs_.size(); ++i) {
            for (auto const& [low, high] : spans(columns_[0], i, columnSeeds[i], ys_.size())) {
                for (std::uint32_t j = low; j <= high; ++j) {
                    auto const& row = rowSpans[j];
                    auto it = std::upper_bound(row.begin(), row.end(), std::make_pair(i, ~std::uint32_t{0}));
                    if (it == row.begin() || (it - 1)->second < i) continue;
                    if (!columnVertices_[i].empty() && columnVertices_[i].back() == j) continue;
                    columnVertices_[i].push_back(j);
                    rowVertices_[j].push_back(i);
                    columnUse_[i].push_back(0);
                    rowUse_[j].push_back(0);
                }
            }
        }
    }

    // Obstacles come in two tiers: first the shapes grown by the buffer, so routes keep
    // their distance; where that leaves no way (shapes closer than twice the buffer), the
    // shapes themselves.
    static constexpr int kTiers = 2;
    static constexpr double kSharedStretchWeight = 0.5;

    // The grid points of a cheap path from the source stub (leaving in sourceDir) to the
    // target stub (arriving in intoDir); empty when there is none. The search is weighted
    // A*: the estimate counts kGreed times, so it heads for the target instead of fanning
    // out over every path of equal cost, at the price of paths that may cost a little more
    // than the cheapest.
    std::vector<RoutePoint> find(int tier, RoutePoint from, Dir sourceDir, RoutePoint to, Dir intoDir,
                                 std::function<bool()> const& shouldStop) {
        BlockedRuns const& rows = rows_[tier];
        BlockedRuns const& columns = columns_[tier];
        constexpr float kGreed = 2;
        std::uint64_t const nx = xs_.size();
        std::uint32_t const ti = xs_.indexOf(to.x), tj = ys_.indexOf(to.y);
        double const penalty = parameters_.segmentPenalty;
        auto heuristic = [&](std::uint32_t i, std::uint32_t j, Dir d) {
            double const dx = to.x - xs_[i], dy = to.y - ys_[j];
            return kGreed *
                   static_cast<float>(std::abs(dx) + std::abs(dy) + penalty * minimumBends(d, dx, dy, intoDir));
        };
        auto keyOf = [nx](std::uint32_t i, std::uint32_t j, Dir d) { return (j * nx + i) * 4 + d; };
        open_.clear();
        auto push = [this](Open o) {
            open_.push_back(o);
            std::push_heap(open_.begin(), open_.end());
        };
        table_.reset();

        std::uint32_t const si = xs_.indexOf(from.x), sj = ys_.indexOf(from.y);
        // A stub end inside another grown shape has no visibility lines: leave it to the
        // second tier at once instead of searching everything reachable first.
        if (tier == 0 && (isolated(si, sj) || isolated(ti, tj))) return {};
        std::uint64_t const startKey = keyOf(si, sj, sourceDir);
        table_.at(startKey).cost = 0;
        push({heuristic(si, sj, sourceDir), 0, startKey});
        constexpr std::uint64_t kGoal = ~std::uint64_t{0};
        float goalCost = std::numeric_limits<float>::infinity();
        std::uint64_t goalParent = 0;
        bool found = false;
        std::uint64_t steps = 0;

        while (!open_.empty()) {
            std::pop_heap(open_.begin(), open_.end());
            Open const top = open_.back();
            open_.pop_back();
            if (top.key == kGoal) {
                found = true;
                break;
            }
            SearchTable::Entry& entry = *table_.find(top.key);
            if (entry.closed) continue;
            entry.closed = 1;
            if ((++steps & 4095) == 0 && shouldStop()) throw RoutingStopped();

            Dir const d = static_cast<Dir>(top.key & 3);
            std::uint64_t const vertex = top.key >> 2;
            auto const i = static_cast<std::uint32_t>(vertex % nx), j = static_cast<std::uint32_t>(vertex / nx);
            // At the target stub the route turns into the port, with a bend unless it already
            // runs that way; the goal is a state of its own so that the cheapest arrival wins.
            if (i == ti && j == tj && d != reverse(intoDir)) {
                float const total = entry.cost + (d == intoDir ? 0.0f : static_cast<float>(penalty));
                if (total < goalCost) {
                    goalCost = total;
                    goalParent = top.key;
                    push({total, 0, kGoal});
                }
            }
            float const cost = entry.cost;
            for (Dir const next : {d, static_cast<Dir>(d ^ 2), static_cast<Dir>(d ^ 3)}) {
                std::uint32_t ui = 0, uj = 0;
                std::uint16_t* use = nullptr;
                if (tier == 0 ? !visibleNeighbour(i, j, next, ui, uj, &use)
                              : !gridNeighbour(rows, columns, i, j, next, ui, uj)) {
                    continue;
                }
                double step = std::abs(xs_[ui] - xs_[i]) + std::abs(ys_[uj] - ys_[j]);
                // Stretches other routes run along cost more, so routes spread over the
                // free lines of a channel and leave less to nudge apart.
                if (use) step *= 1 + kSharedStretchWeight * std::min<std::uint16_t>(*use, 4);
                float const nextCost = cost + static_cast<float>(step + (next == d ? 0 : penalty));
                std::uint64_t const nextKey = keyOf(ui, uj, next);
                SearchTable::Entry& n = table_.at(nextKey);
                if (n.closed || !(nextCost < n.cost)) continue;
                n.cost = nextCost;
                n.parentDir = d;
                float const h = heuristic(ui, uj, next);
                push({nextCost + h, h, nextKey});
            }
        }
        if (!found) return {};

        // Walk back: a state's vertex was entered from its neighbour against its direction,
        // in the state of its stored parent direction.
        std::vector<RoutePoint> points;
        for (std::uint64_t key = goalParent;;) {
            std::uint64_t const vertex = key >> 2;
            auto const i = static_cast<std::uint32_t>(vertex % nx), j = static_cast<std::uint32_t>(vertex / nx);
            points.push_back({xs_[i], ys_[j]});
            if (key == startKey) break;
            Dir const back = reverse(static_cast<Dir>(key & 3));
            std::uint32_t pi = 0, pj = 0;
            std::uint16_t* use = nullptr;
            if (tier == 0)
                visibleNeighbour(i, j, back, pi, pj, &use);
            else
                gridNeighbour(rows, columns, i, j, back, pi, pj);
            if (use && *use < 0xFFFF) ++*use;
            key = keyOf(pi, pj, static_cast<Dir>(table_.find(key)->parentDir));
        }
        std::reverse(points.begin(), points.end());
        return points;
    }

private:
    // The next crossing of visibility lines from (i, j) in direction d, when the way there
    // is free.
    // use, when given, receives the edge's count of routes that run along it.
    bool visibleNeighbour(std::uint32_t i, std::uint32_t j, Dir d, std::uint32_t& ni, std::uint32_t& nj,
                          std::uint16_t** use = nullptr) {
        bool const horizontal = d >= kLeft;
        auto const& line = horizontal ? rowVertices_[j] : columnVertices_[i];
        std::uint32_t const at = horizontal ? i : j;
        auto it = std::lower_bound(line.begin(), line.end(), at);
        bool const forward = (horizontal ? kStepX[d] : kStepY[d]) > 0;
        if (forward) {
            if (it == line.end() || ++it == line.end()) return false;
        } else {
            if (it == line.begin()) return false;
            --it;
        }
        std::uint32_t const other = *it;
        std::uint32_t const first = std::min(at, other), end = std::max(at, other);
        if (horizontal ? rows_[0].anyBlocked(j, first, end) : columns_[0].anyBlocked(i, first, end)) return false;
        ni = horizontal ? other : i;
        nj = horizontal ? j : other;
        if (use) {
            auto const edge = static_cast<std::size_t>((forward ? it - 1 : it) - line.begin());
            *use = &(horizontal ? rowUse_[j] : columnUse_[i])[edge];
        }
        return true;
    }

    bool isolated(std::uint32_t i, std::uint32_t j) {
        std::uint32_t ni = 0, nj = 0;
        for (Dir const d : {kUp, kDown, kLeft, kRight}) {
            if (visibleNeighbour(i, j, d, ni, nj)) return false;
        }
        return true;
    }

    // The next grid point from (i, j) in direction d, when the edge there is free.
    bool gridNeighbour(BlockedRuns const& rows, BlockedRuns const& columns, std::uint32_t i, std::uint32_t j, Dir d,
                       std::uint32_t& ni, std::uint32_t& nj) const {
        long long const x = static_cast<long long>(i) + kStepX[d];
        long long const y = static_cast<long long>(j) + kStepY[d];
        if (x < 0 || y < 0 || x >= xs_.size() || y >= ys_.size()) return false;
        ni = static_cast<std::uint32_t>(x);
        nj = static_cast<std::uint32_t>(y);
        return d >= kLeft ? !rows.blocked(j, std::min(i, ni)) : !columns.blocked(i, std::min(j, nj));
    }

    void block(int tier, RoutingRect const& r) {
        // Horizontal unit edges i..i+1 crossing the interior lie on the lines strictly
        // between top and bottom and satisfy xs[i] < right and xs[i+1] > left.
        std::uint32_t const rowFirst = ys_.firstAbove(r.top), rowEnd = ys_.firstAtLeast(r.bottom);
        std::uint32_t const edgeFirst = std::max<std::uint32_t>(xs_.firstAbove(r.left), 1) - 1;
        std::uint32_t const edgeEnd = std::min<std::uint32_t>(xs_.firstAtLeast(r.right), xs_.size() - 1);
        for (std::uint32_t j = rowFirst; j < rowEnd; ++j) rows_[tier].add(j, edgeFirst, edgeEnd);
        std::uint32_t const columnFirst = xs_.firstAbove(r.left), columnEnd = xs_.firstAtLeast(r.right);
        std::uint32_t const vFirst = std::max<std::uint32_t>(ys_.firstAbove(r.top), 1) - 1;
        std::uint32_t const vEnd = std::min<std::uint32_t>(ys_.firstAtLeast(r.bottom), ys_.size() - 1);
        for (std::uint32_t i = columnFirst; i < columnEnd; ++i) columns_[tier].add(i, vFirst, vEnd);
    }

    // A lower bound of the bends still needed from direction d to arrive at a point (dx, dy)
    // away moving in direction into.
    static int minimumBends(Dir d, double dx, double dy, Dir into) {
        double const ahead = d >= kLeft ? dx * kStepX[d] : dy * kStepY[d];
        double const aside = d >= kLeft ? dy : dx;
        if (aside == 0 && ahead == 0) return d == into ? 0 : (d == reverse(into) ? 2 : 1);
        if (aside == 0 && ahead > 0) return d == into ? 0 : (d == reverse(into) ? 2 : 1);
        if (ahead >= 0) {
            Dir const toward = d >= kLeft ? (aside > 0 ? kDown : kUp) : (aside > 0 ? kRight : kLeft);
            return into == toward ? 1 : 2;
        }
        return 2;
    }

    RoutingParameters const& parameters_;
    Axis xs_;
    Axis ys_;
    std::vector<BlockedRuns> rows_;                           // per tier and horizontal line: blocked edges i..i+1
    std::vector<BlockedRuns> columns_;                        // per tier and vertical line: blocked edges j..j+1
    std::vector<std::vector<std::uint32_t>> rowVertices_;     // per row: the columns of its crossings
    std::vector<std::vector<std::uint32_t>> columnVertices_;  // per column: the rows of its crossings
    // How many routes run along the edge from each crossing to the next, per row and column.
    std::vector<std::vector<std::uint16_t>> rowUse_;
    std::vector<std::vector<std::uint16_t>> columnUse_;
    SearchTable table_;
    std::vector<Open> open_;
};

// Moves route segments that share a line with segments of other routes onto free parallel
// lines nearby. A segment attached to a port never moves; a moved segment's neighbours
// stretch or shrink with it but never turn round.
class Nudger {
public:
    Nudger(std::vector<std::vector<RoutePoint>>& routes, ShapeIndex const& shapes, double distance)
        : routes_(routes), shapes_(shapes), distance_(distance) {
        for (std::uint32_t r = 0; r < routes_.size(); ++r) {
            for (std::uint32_t k = 0; k + 1 < routes_[r].size(); ++k) {
                RoutePoint const a = routes_[r][k], b = routes_[r][k + 1];
                if (samePoint(a, b)) continue;
                if (a.y == b.y)
                    lines_[0][a.y].push_back({r, k});
                else
                    lines_[1][a.x].push_back({r, k});
            }
        }
    }

    void run(std::function<bool()> const& shouldStop) {
        // Later rounds place what earlier ones could not once others have made room, and
        // separate what a lenient move left on one line.
        for (int round = 0; round < 4; ++round) {
            pass(0, shouldStop);
            pass(1, shouldStop);
        }
        straighten();
    }

private:
    struct Segment {
        std::uint32_t route;
        std::uint32_t index;
        bool operator==(Segment const& o) const { return route == o.route && index == o.index; }
    };
    using Lines = std::map<double, std::vector<Segment>>;

    // Axis 0: horizontal segments (line y, extent along x); axis 1: vertical ones.
    static double along(RoutePoint p, int axis) { return axis == 0 ? p.x : p.y; }
    static double across(RoutePoint p, int axis) { return axis == 0 ? p.y : p.x; }
    static void setAcross(RoutePoint& p, int axis, double v) { (axis == 0 ? p.y : p.x) = v; }

    std::pair<double, double> extent(Segment s, int axis) const {
        double const a = along(routes_[s.route][s.index], axis), b = along(routes_[s.route][s.index + 1], axis);
        return {std::min(a, b), std::max(a, b)};
    }

    bool fixed(Segment s) const { return s.index == 0 || s.index + 2 == routes_[s.route].size(); }

    static bool overlap(std::pair<double, double> a, std::pair<double, double> b) {
        return std::min(a.second, b.second) - std::max(a.first, b.first) > kEpsilon;
    }

    // Takes out jogs shorter than the nudging distance (where the search stepped between
    // nearly equal lines, or a nudge left a small step) by moving the segment on one side of
    // the jog onto the line of the other, where that stays clear of shapes and routes.
    void straighten() {
        for (std::uint32_t r = 0; r < routes_.size(); ++r) {
            std::vector<RoutePoint> const& points = routes_[r];
            for (std::uint32_t k = 1; k + 2 < points.size(); ++k) {
                RoutePoint const p = points[k], q = points[k + 1];
                double const length = std::abs(q.x - p.x) + std::abs(q.y - p.y);
                if (length == 0 || length >= distance_) continue;
                int const axis = p.y == q.y ? 1 : 0;  // the axis of the jog's neighbours
                Segment const before{r, k - 1}, after{r, k + 1};
                if (!fixed(after) && tryMove(axis, after, across(q, axis), across(p, axis), false, Collapse::Before))
                    continue;
                if (!fixed(before)) tryMove(axis, before, across(p, axis), across(q, axis), false, Collapse::After);
            }
        }
    }

    bool touches(Segment s, RoutePoint const* port) const {
        if (!port) return false;
        auto const& points = routes_[s.route];
        return (s.index == 0 && samePoint(points.front(), *port)) ||
               (s.index + 2 == points.size() && samePoint(points.back(), *port));
    }

    // True when a segment other than the excluded ones lies on the line at coordinate (within
    // the tolerance) and overlaps the extent. Segments at a shared port may share its line.
    // With onlyFixed, segments that can still move do not count.
    bool occupied(int axis, double coordinate, std::pair<double, double> span, Segment self, Segment other,
                  RoutePoint const* sharedPort = nullptr, bool onlyFixed = false) const {
        Lines const& lines = lines_[axis];
        for (auto it = lines.lower_bound(coordinate - kEpsilon);
             it != lines.end() && it->first <= coordinate + kEpsilon; ++it) {
            for (Segment const& s : it->second) {
                if (s == self || s == other || touches(s, sharedPort) || (onlyFixed && !fixed(s))) continue;
                if (overlap(extent(s, axis), span)) return true;
            }
        }
        return false;
    }

    void pass(int axis, std::function<bool()> const& shouldStop) {
        std::vector<double> coordinates;
        for (auto const& [c, segments] : lines_[axis]) {
            if (segments.size() > 1) coordinates.push_back(c);
        }
        for (double const c : coordinates) {
            if (shouldStop()) throw RoutingStopped();
            std::vector<Segment> segments = lines_[axis][c];
            std::sort(segments.begin(), segments.end(),
                      [&](Segment a, Segment b) { return extent(a, axis) < extent(b, axis); });
            // Clusters of segments that overlap one another along the line.
            std::size_t first = 0;
            while (first < segments.size()) {
                std::size_t end = first + 1;
                double reach = extent(segments[first], axis).second;
                while (end < segments.size() && extent(segments[end], axis).first < reach - kEpsilon) {
                    reach = std::max(reach, extent(segments[end], axis).second);
                    ++end;
                }
                if (end - first > 1) {
                    separate(axis, c,
                             {segments.begin() + static_cast<long>(first), segments.begin() + static_cast<long>(end)});
                }
                first = end;
            }
        }
    }

    void separate(int axis, double coordinate, std::vector<Segment> const& cluster) {
        // Whole nudging distances first, then narrower ones for crowded channels.
        static constexpr double kOffsets[] = {1,   -1,   2,   -2,   3,    -3,    4,    -4,    5,    -5,   6,
                                              -6,  7,    -7,  8,    -8,   9,     -9,   10,    -10,  0.5,  -0.5,
                                              1.5, -1.5, 2.5, -2.5, 0.25, -0.25, 0.75, -0.75, 1.25, -1.25};
        // One movable segment may stay when no fixed one holds the line; it moves after all
        // when a segment it meets could not.
        bool const anyFixed = std::any_of(cluster.begin(), cluster.end(), [&](Segment s) { return fixed(s); });
        for (int round = 0; round < 2; ++round) {
            bool keepOne = round == 0 && !anyFixed;
            for (Segment const& s : cluster) {
                if (fixed(s)) continue;
                if (keepOne) {
                    keepOne = false;
                    continue;
                }
                if (across(routes_[s.route][s.index], axis) != coordinate) continue;  // moved already
                if (!occupied(axis, coordinate, extent(s, axis), s, s)) continue;
                // Where every offset makes a neighbour meet another route (two routes that
                // cross on a shared stretch), one that meets only movable segments is taken
                // and the next pass moves those.
                bool moved = false;
                for (bool const lenient : {false, true}) {
                    for (double const offset : kOffsets) {
                        moved = tryMove(axis, s, coordinate, coordinate + offset * distance_, lenient);
                        if (moved) break;
                    }
                    if (moved) break;
                }
            }
        }
    }

    // Which neighbour of a moved segment may shrink to nothing (a jog being straightened).
    enum class Collapse { None, Before, After };

    bool tryMove(int axis, Segment s, double from, double to, bool lenient, Collapse collapse = Collapse::None) {
        std::vector<RoutePoint>& points = routes_[s.route];
        std::uint32_t const k = s.index;
        RoutePoint a = points[k], b = points[k + 1];
        setAcross(a, axis, to);
        setAcross(b, axis, to);
        RoutePoint const before = points[k - 1], after = points[k + 2];
        // The neighbours keep their direction and a length; a zero-length jog beside a port
        // stub may open either way.
        double const oldIn = across(points[k], axis) - across(before, axis), newIn = to - across(before, axis);
        double const oldOut = across(after, axis) - across(points[k + 1], axis), newOut = across(after, axis) - to;
        if ((newIn == 0 && collapse != Collapse::Before) || (newOut == 0 && collapse != Collapse::After) ||
            oldIn * newIn < 0 || oldOut * newOut < 0) {
            return false;
        }
        if (shapes_.crossesShape(a, b) || shapes_.crossesShape(before, a) || shapes_.crossesShape(b, after))
            return false;
        int const other = 1 - axis;
        Segment const previous{s.route, k - 1}, next{s.route, k + 1};
        if (occupied(axis, to, extent(s, axis), s, s)) return false;
        auto span = [](double p, double q) { return std::make_pair(std::min(p, q), std::max(p, q)); };
        RoutePoint const* sourcePort = k - 1 == 0 ? &points.front() : nullptr;
        RoutePoint const* targetPort = k + 2 == points.size() - 1 ? &points.back() : nullptr;
        // Only the stretch a neighbour gains can meet another route anew.
        if (std::abs(newIn) > std::abs(oldIn) &&
            occupied(other, along(a, axis), span(from, to), previous, s, sourcePort, lenient)) {
            return false;
        }
        if (std::abs(newOut) > std::abs(oldOut) &&
            occupied(other, along(b, axis), span(from, to), next, s, targetPort, lenient)) {
            return false;
        }

        points[k] = a;
        points[k + 1] = b;
        auto& oldLine = lines_[axis][from];
        if (auto const at = std::find(oldLine.begin(), oldLine.end(), s); at != oldLine.end()) oldLine.erase(at);
        lines_[axis][to].push_back(s);
        if (oldIn == 0) lines_[other][along(a, axis)].push_back(previous);
        if (oldOut == 0) lines_[other][along(b, axis)].push_back(next);
        return true;
    }

    std::vector<std::vector<RoutePoint>>& routes_;
    ShapeIndex const& shapes_;
    double distance_;
    Lines lines_[2];
};

}  // namespace

OrthogonalRouter::OrthogonalRouter(std::vector<RoutingRect> shapes, RoutingParameters parameters)
    : shapes_(std::move(shapes)), parameters_(parameters) {}

std::vector<std::vector<RoutePoint>> OrthogonalRouter::route(std::vector<ConnectorSpec> const& connectors,
                                                             std::function<bool()> const& shouldStop) const {
    std::vector<std::vector<RoutePoint>> routes;
    if (connectors.empty()) return routes;
    routes.reserve(connectors.size());
    GridSearch search(shapes_, connectors, parameters_);
    ShapeIndex const index(shapes_);
    double const buffer = parameters_.shapeBuffer;

    for (ConnectorSpec const& c : connectors) {
        if (shouldStop()) throw RoutingStopped();
        RoutePoint const from = c.source.point, to = c.target.point;
        Dir const out = toDir(c.source.direction), into = reverse(toDir(c.target.direction));
        // Ports that face each other on one free line are joined straight.
        bool const facing = out == into && (out >= kLeft ? from.y == to.y : from.x == to.x) &&
                            (out >= kLeft ? (to.x - from.x) * kStepX[out] : (to.y - from.y) * kStepY[out]) > 0;
        if (facing && !index.crossesShape(from, to)) {
            routes.push_back({from, to});
            continue;
        }
        RoutePoint const fromStub = stubEnd(c.source, shapes_[c.source.shape], buffer);
        RoutePoint const toStub = stubEnd(c.target, shapes_[c.target.shape], buffer);
        std::vector<RoutePoint> points{from};
        std::vector<RoutePoint> path;
        for (int tier = 0; tier < GridSearch::kTiers && path.empty(); ++tier) {
            path = search.find(tier, fromStub, out, toStub, into, shouldStop);
        }
        if (path.empty()) path = {fromStub, {toStub.x, fromStub.y}, toStub};  // boxed in: go direct
        points.insert(points.end(), path.begin(), path.end());
        points.push_back(to);
        routes.push_back(simplify(points));
    }

    for (auto& r : routes) insertStubJogs(r, buffer);
    Nudger(routes, index, parameters_.nudgeDistance).run(shouldStop);
    for (auto& r : routes) r = simplify(r);
    return routes;
}

}  // namespace xq::torvan
