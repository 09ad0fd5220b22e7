"""Which labelled detections are rivals of which, and what their rivals weigh.

Fitting a profile weighs each detection against its rivals (see
:func:`~ostrel_spot.calibration.rivals`) over and over. Rivals overlap, so an
input's detections are paired in order of their first row, each with those
that begin before it ends, and each detection lists its rivals. Where
detections pile up on the same rows (every keyword of a large set read off
the same stretch, kept with ``min_confidence`` 0) those lists grow with the
square of their number; such an input is kept as the native spotter weighs
it instead: detections on the same rows make a class, and a detection takes
the whole weight of each class over enough of its rows, less the members
that are no rivals of it, found by key through a trie of the input's
spellings (its own keyword's, and the spellings inside, around or joining its
own end to start). Those sums are exact, so they depend on no order. Inputs
with short lists sum them as they always were.
"""

from __future__ import annotations

import bisect
import itertools
import math
from collections import defaultdict
from collections.abc import Hashable, Sequence

import numpy as np
import numpy.typing as npt

from .calibration import LOGIT_BOUND, contested_logit
from .calibration import rivals as are_rivals
from .detection import Detection

# An input whose detections overlap in more pairs than this is kept in
# classes (lists of 400,000 entries take about a second to make).
PAIR_BUDGET = 200_000
# A class this small lists its members' rivalry pair by pair.
SMALL_CLASS = 16

Spelling = tuple[Hashable, ...]


def _exact_partials(values: Sequence[float]) -> list[float]:
    """The sum of finite values held exactly, as doubles that do not overlap
    (Shewchuk's partials, which math.fsum rounds)."""
    partials: list[float] = []
    for x in values:
        i = 0
        for y in partials:
            if abs(x) < abs(y):
                x, y = y, x
            hi = x + y
            lo = y - (hi - x)
            if lo:
                partials[i] = lo
                i += 1
            x = hi
        partials[i:] = [x]
    return partials


class _SpellingTrie:
    """An input's spellings in a trie, with each node's longest proper suffix
    that is a node too, and the longest that is a spelling (Aho-Corasick's
    links): every spelling inside a spelling, and every prefix of a spelling
    that ends one, follow in time linear in its length and in what is found."""

    def __init__(self, spellings: Sequence[Spelling]) -> None:
        self.children: list[dict[Hashable, int]] = [{}]
        self.depth = [0]
        spelling_at = [-1]
        self.prefix_nodes: list[list[int]] = []
        for index, spelling in enumerate(spellings):
            node, nodes = 0, [0]
            for token in spelling:
                child = self.children[node].get(token)
                if child is None:
                    child = len(self.children)
                    self.children[node][token] = child
                    self.children.append({})
                    self.depth.append(self.depth[node] + 1)
                    spelling_at.append(-1)
                node = child
                nodes.append(node)
            spelling_at[node] = index
            self.prefix_nodes.append(nodes)
        self.spelling_at = spelling_at
        self.suffix = [0] * len(self.children)
        self.spelling_suffix = [-1] * len(self.children)
        queue = [(child, 0, token) for token, child in self.children[0].items()]
        for node, parent, token in queue:  # breadth first: shorter suffixes come first
            if parent != 0:
                at = self.suffix[parent]
                while token not in self.children[at] and at != 0:
                    at = self.suffix[at]
                self.suffix[node] = self.children[at].get(token, 0)
            s = self.suffix[node]
            self.spelling_suffix[node] = s if spelling_at[s] >= 0 else self.spelling_suffix[s]
            queue.extend((child, node, t) for t, child in self.children[node].items())

    def inside(self, spelling: int) -> list[int]:
        """The spellings that occur in this one, itself left out."""
        found: list[int] = []
        seen: set[int] = set()
        nodes = self.prefix_nodes[spelling]
        for i in range(1, len(nodes)):
            node = nodes[i]
            x = node if i < len(nodes) - 1 and self.spelling_at[node] >= 0 else self.spelling_suffix[node]
            while x >= 0 and x not in seen:  # a node met before was met with its chain
                seen.add(x)
                found.append(self.spelling_at[x])
                x = self.spelling_suffix[x]
        return found

    def ending(self, spelling: int) -> list[int]:
        """The nodes of two tokens or more whose prefix ends this spelling."""
        out = []
        node = self.prefix_nodes[spelling][-1]
        while self.depth[node] >= 2:
            out.append(node)
            node = self.suffix[node]
        return out


def _overlap_enough(a: tuple[int, int], b: tuple[int, int]) -> bool:
    shared = min(a[1], b[1]) - max(a[0], b[0])
    return shared > 0 and 2 * shared >= min(a[1] - a[0], b[1] - b[0])


class _Classes:
    """One input's detections in classes of the same rows. A detection lists
    its rivals in small classes; of each large class over enough of its rows
    it takes the whole, less the groups (its members of one keyword and one
    spelling) that are no rivals of it: its own keyword's, and those whose
    spelling and its own can be parts of one reading."""

    def __init__(self, found: Sequence[Detection], first: int) -> None:
        spellings = list(dict.fromkeys(tuple(d.spelling) for d in found))
        number = {s: i for i, s in enumerate(spellings)}
        self.trie = _SpellingTrie(spellings)
        self._inside = [self.trie.inside(s) for s in range(len(spellings))]
        self._ending = [self.trie.ending(s) for s in range(len(spellings))]
        self.first = first
        self.keyword = [d.keyword for d in found]
        self.spelling = [number[tuple(d.spelling)] for d in found]
        by_rows: dict[tuple[int, int], list[int]] = defaultdict(list)
        for i, d in enumerate(found):
            by_rows[(d.start_row, d.end_row)].append(i)
        self.rows = sorted(by_rows)
        self.members = [by_rows[r] for r in self.rows]
        # A large class's groups (members by keyword and spelling), and the
        # groups found by each key.
        self.groups: list[dict[tuple[str, int], list[int]]] = []
        self.keyword_count: list[dict[str, int]] = []
        self._keys: list[dict[tuple[str, Hashable], list[tuple[str, int]]]] = []
        for m in self.members:
            groups: dict[tuple[str, int], list[int]] = defaultdict(list)
            counts: dict[str, int] = defaultdict(int)
            if len(m) > SMALL_CLASS:
                for i in m:
                    groups[(self.keyword[i], self.spelling[i])].append(i)
                    counts[self.keyword[i]] += 1
            self.groups.append(groups)
            self.keyword_count.append(counts)
            self._keys.append(self._keyed(groups))
        self.listed: list[list[int]] = [[] for _ in found]   # rivals in small classes, by index from first
        self.whole: list[list[int]] = [[] for _ in found]    # large classes taken whole, less own keyword's
        self.spared: list[list[tuple[int, tuple[str, int]]]] = [[] for _ in found]  # and these (class, group)
        self.count = [0] * len(found)
        reach = list(itertools.accumulate((r[1] for r in self.rows), max))
        for c in range(len(self.rows)):
            for b in self._partners(c, reach):
                for i in self.members[c]:
                    self._weigh_against(found, i, b)

    def _partners(self, c: int, reach: list[int]) -> list[int]:
        """The classes over enough of class c's rows: from c on, those that
        begin before it ends; before it, while any of them reaches past its
        first row."""
        own = self.rows[c]
        found = []
        b = c
        while b < len(self.rows) and self.rows[b][0] < own[1]:
            found.append(b)
            b += 1
        b = c - 1
        while b >= 0 and reach[b] > own[0]:
            found.append(b)
            b -= 1
        return [b for b in found if _overlap_enough(own, self.rows[b])]

    def _weigh_against(self, found: Sequence[Detection], i: int, b: int) -> None:
        d = found[i]
        members = self.members[b]
        if len(members) <= SMALL_CLASS:
            own = (d.start_row, d.end_row)
            for j in members:
                e = found[j]
                if are_rivals(d.keyword, own, d.spelling, e.keyword, self.rows[b], e.spelling):
                    self.listed[i].append(self.first + j)
                    self.count[i] += 1
            return
        groups = self.groups[b]
        spared = [g for g in self._spared(self.spelling[i], self._keys[b]) if g[0] != d.keyword]
        self.whole[i].append(b)
        self.spared[i] += [(b, g) for g in spared]
        self.count[i] += (len(members) - self.keyword_count[b].get(d.keyword, 0)
                          - sum(len(groups[g]) for g in spared))

    def _keyed(self, groups: dict[tuple[str, int], list[int]]) -> dict[tuple[str, Hashable], list[tuple[str, int]]]:
        """A large class's groups by what marks their spelling as part of one
        reading with another's."""
        keys: dict[tuple[str, Hashable], list[tuple[str, int]]] = defaultdict(list)
        for g in groups:
            s = g[1]
            keys[("spelling", s)].append(g)
            for x in self._inside[s]:
                keys[("inside", x)].append(g)
            for node in self.trie.prefix_nodes[s][2:]:
                keys[("prefix", node)].append(g)
            for node in self._ending[s]:
                keys[("ending", node)].append(g)
        return keys

    def _spared(self, s: int, keys: dict[tuple[str, Hashable], list[tuple[str, int]]]) -> list[tuple[str, int]]:
        """The groups whose spelling and spelling s can be parts of one
        reading: one runs inside the other, or they join end to start by two
        tokens or more either way."""
        wanted: list[tuple[str, Hashable]] = [("inside", s)]
        wanted += [("spelling", x) for x in self._inside[s]]
        wanted += [("ending", node) for node in self.trie.prefix_nodes[s][2:]]  # their end, its start
        wanted += [("prefix", node) for node in self._ending[s]]               # its end, their start
        spared: dict[tuple[str, int], None] = {}
        for key in wanted:
            for g in keys.get(key, ()):
                spared[g] = None
        return list(spared)

    def sums(self, weights: Sequence[float]) -> list[float]:
        """The exact sum of each detection's rivals' weights (weights indexed
        from the input's first detection, as the listed rivals are)."""
        at = self.first
        whole: list[list[float]] = []
        less: list[dict[tuple[str, int], list[float]]] = []   # a group's partials, negated
        own: list[dict[str, list[float]]] = []                # a keyword's, negated
        for groups in self.groups:
            by_keyword: dict[str, list[float]] = defaultdict(list)
            negated = {}
            for g, ms in groups.items():
                ws = [weights[at + j] for j in ms]
                by_keyword[g[0]] += ws
                negated[g] = [-p for p in _exact_partials(ws)]
            whole.append(_exact_partials([w for ws in by_keyword.values() for w in ws]))
            less.append(negated)
            own.append({k: [-p for p in _exact_partials(ws)] for k, ws in by_keyword.items()})
        out = []
        for i, keyword in enumerate(self.keyword):
            terms = [weights[j] for j in self.listed[i]]
            for b in self.whole[i]:
                terms += whole[b]
                terms += own[b].get(keyword, [])
            for b, g in self.spared[i]:
                terms += less[b][g]
            out.append(math.fsum(terms))
        return out


class RivalSets:
    """The rivals of labelled detections, indexed as they are listed: the
    detections of each input in turn."""

    def __init__(self, inputs: Sequence[Sequence[Detection]], pair_budget: int = PAIR_BUDGET) -> None:
        self._lists: list[list[int] | None] = []   # a detection's rivals, or None when its input is in classes
        self._classes: list[tuple[range, _Classes]] = []
        first = 0
        for found in inputs:
            if _overlapping_pairs(found) <= pair_budget:
                self._lists += _rival_lists(found, first)
            else:
                self._classes.append((range(first, first + len(found)), _Classes(found, first)))
                self._lists += [None] * len(found)
            first += len(found)

    def __len__(self) -> int:
        return len(self._lists)

    def any(self) -> bool:
        """Whether any detection has a rival."""
        return any(self._lists[i] for i in range(len(self._lists)) if self._lists[i] is not None) or any(
            any(c.count) for _, c in self._classes)

    def offsets(self, z: npt.NDArray[np.float64]) -> npt.NDArray[np.float64]:
        """Each detection's share lost to its rivals at logits z (clipped at
        the logit bound): -log(1 + sum of exp(rival z)), 0 without rivals."""
        out = np.array([-np.log1p(np.exp(np.minimum(z[r], LOGIT_BOUND)).sum()) if r else 0.0
                        for r in (r if r is not None else [] for r in self._lists)])
        weights = np.exp(np.minimum(z, LOGIT_BOUND)).tolist() if self._classes else []
        for span, classes in self._classes:
            for i, total in zip(span, classes.sums(weights)):
                out[i] = -np.log1p(total) if classes.count[i - span.start] else 0.0
        return out

    def contested(self, z: Sequence[float]) -> list[float]:
        """Each logit of z lowered by its rivals' (see contested_logit)."""
        out = [contested_logit(z[i], [z[j] for j in r]) if r is not None else z[i] for i, r in enumerate(self._lists)]
        weights = [math.exp(v) for v in z] if self._classes else []
        for span, classes in self._classes:
            for i, total in zip(span, classes.sums(weights)):
                if classes.count[i - span.start]:
                    out[i] = z[i] - math.log1p(total)
        return out


def _overlapping_pairs(found: Sequence[Detection]) -> int:
    """How many pairs _rival_lists would try: in order of first row, each
    detection with those after it that begin before it ends."""
    order = sorted(found, key=lambda d: d.start_row)
    starts = [d.start_row for d in order]
    return sum(max(bisect.bisect_left(starts, d.end_row) - p - 1, 0) for p, d in enumerate(order))


def _rival_lists(found: Sequence[Detection], first: int) -> list[list[int]]:
    """Each detection's rivals among those of its input, as indices from
    ``first``, in index order. Rivals overlap, so each detection is paired only
    with those that begin, in order of first row, before it ends: the pairs
    tried are those that overlap, not all of them."""
    lists: list[list[int]] = [[] for _ in found]
    order = sorted(range(len(found)), key=lambda i: found[i].start_row)
    for at, i in enumerate(order):
        d = found[i]
        for k in range(at + 1, len(order)):
            j = order[k]
            e = found[j]
            if e.start_row >= d.end_row:
                break
            if are_rivals(d.keyword, (d.start_row, d.end_row), d.spelling, e.keyword, (e.start_row, e.end_row),
                          e.spelling):
                lists[i].append(first + j)
                lists[j].append(first + i)
    for rivals in lists:
        rivals.sort()
    return lists
