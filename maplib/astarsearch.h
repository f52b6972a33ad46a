#pragma once
// A* over any graph a problem describes, run in slices of a bounded number of expansions so that
// callers can spread a search over many frames. The problem supplies the cells:
//
//   struct Problem {
//       using Cell = ...;                                   // copyable, equality-comparable
//       Cell GetStart() const;
//       bool IsGoal(const Cell&) const;
//       float GetCostEstimate(const Cell&) const;
//       void GetNeighbours(const Cell&, std::vector<std::pair<float, Cell>>& out) const;
//       uint64_t Key(const Cell&) const;                    // one key per cell
//       uint64_t Rank(const Cell&) const;                   // among equal f, the lower goes first
//   };
//
// The open list is a binary heap on (f, rank, age) and both lists are indexed by cell key, so an
// expansion costs a logarithm of the open list instead of a sort and two scans; a node whose cost
// drops is pushed again and its older heap entry skipped. Closed nodes are never reopened.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

template <class Problem>
class AStarSearch {
public:
    using Cell = typename Problem::Cell;
    enum Status : int32_t { kSearching = 0, kSucceeded = 1, kFailed = 2 };

    struct Node {
        Node* parent;
        Cell cell;
        float g;  // cost from the start
        float h;  // estimate to the goal
        uint64_t entry;  // the heap entry that is current for this node
        bool closed;
        float F() const { return g + h; }
    };

    AStarSearch() = default;
    AStarSearch(const AStarSearch&) = delete;
    AStarSearch& operator=(const AStarSearch&) = delete;

    // Forgets any earlier search and opens the problem's start.
    void InitiateSearch(const Problem& problem) {
        Reset();
        mProblem = &problem;
        mStatus = kSearching;
        mPath.clear();
        const Cell start = problem.GetStart();
        Open(Add(nullptr, start, 0.0f, problem.GetCostEstimate(start)));
    }

    // Expands up to n nodes and answers how many it did (the pass that finds the goal or an empty
    // open list is not one); nothing once the search has ended.
    uint32_t SearchStep(uint32_t n) {
        if (mStatus != kSearching || !mProblem) return 0;
        uint32_t done = 0;
        while (done < n) {
            Node* current = PopBest();
            if (!current) {
                mStatus = kFailed;
                break;
            }
            current->closed = true;
            ++mClosedCount;
            if (mProblem->IsGoal(current->cell)) {
                mStatus = kSucceeded;
                for (const Node* node = current; node; node = node->parent) mPath.push_back(node->cell);
                Reset();
                break;
            }
            mNeighbours.clear();
            mProblem->GetNeighbours(current->cell, mNeighbours);
            for (const auto& [cost, cell] : mNeighbours) {
                if (cell == current->cell) continue;
                const float g = current->g + cost;
                auto found = mIndex.find(mProblem->Key(cell));
                if (found == mIndex.end()) {
                    Open(Add(current, cell, g, mProblem->GetCostEstimate(cell)));
                } else if (Node* node = found->second; !node->closed && node->g > g) {
                    node->parent = current;
                    node->g = g;
                    node->h = mProblem->GetCostEstimate(cell);
                    Open(node);
                }
            }
            ++done;
        }
        return done;
    }

    // Frees every node of both lists.
    void Reset() {
        mNodes.clear();
        mIndex.clear();
        mHeap.clear();
        mOpenCount = 0;
        mClosedCount = 0;
    }

    Status GetStatus() const { return mStatus; }
    // Once succeeded: the goal first, the start last.
    const std::vector<Cell>& GetPath() const { return mPath; }
    size_t GetOpenCount() const { return mOpenCount; }
    size_t GetClosedCount() const { return mClosedCount; }

private:
    struct Entry {
        float f;
        uint64_t rank;
        uint64_t age;
        Node* node;
    };
    // The heap's top is the entry that should come first: the smallest f, then rank, then the
    // oldest.
    static bool After(const Entry& a, const Entry& b) {
        if (a.f != b.f) return a.f > b.f;
        if (a.rank != b.rank) return a.rank > b.rank;
        return a.age > b.age;
    }

    Node* Add(Node* parent, const Cell& cell, float g, float h) {
        Node& node = mNodes.emplace_back(Node{parent, cell, g, h, 0, false});
        mIndex.emplace(mProblem->Key(cell), &node);
        ++mOpenCount;
        return &node;
    }

    void Open(Node* node) {
        node->entry = mNextAge;
        mHeap.push_back(Entry{node->F(), mProblem->Rank(node->cell), mNextAge++, node});
        std::push_heap(mHeap.begin(), mHeap.end(), After);
    }

    Node* PopBest() {
        while (!mHeap.empty()) {
            std::pop_heap(mHeap.begin(), mHeap.end(), After);
            const Entry entry = mHeap.back();
            mHeap.pop_back();
            if (entry.node->closed || entry.node->entry != entry.age) continue;  // superseded
            --mOpenCount;
            return entry.node;
        }
        return nullptr;
    }

    const Problem* mProblem = nullptr;
    Status mStatus = kSearching;
    std::deque<Node> mNodes;  // owns the nodes of both lists; their addresses stay put
    std::unordered_map<uint64_t, Node*> mIndex;
    std::vector<Entry> mHeap;
    size_t mOpenCount = 0;
    size_t mClosedCount = 0;
    uint64_t mNextAge = 0;
    std::vector<Cell> mPath;
    std::vector<std::pair<float, Cell>> mNeighbours;
};
