"""Groups of nodes that reach each other around a loop, shared by the include and circle checks."""


def strong_groups(successors, self_loops=False):
    """The strongly connected groups (Tarjan, without recursion) of a graph given as
    {node: iterable of successors}: each group of more than one node, and with self_loops a node
    that is its own successor, sorted; the list sorted too. Successors outside the graph are
    ignored."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []
    counter = [0]
    ordered = {node: sorted(s for s in targets if s in successors)
               for node, targets in successors.items()}

    def enter(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        return (node, iter(ordered[node]))

    for start in sorted(successors):
        if start in index:
            continue
        work = [enter(start)]
        while work:
            node, pending = work[-1]
            for successor in pending:
                if successor not in index:
                    work.append(enter(successor))
                    break
                if successor in on_stack:
                    low[node] = min(low[node], index[successor])
            else:
                work.pop()
                if work:
                    low[work[-1][0]] = min(low[work[-1][0]], low[node])
                if low[node] == index[node]:
                    group = []
                    while True:
                        member = stack.pop()
                        on_stack.discard(member)
                        group.append(member)
                        if member == node:
                            break
                    if len(group) > 1 or (self_loops and node in ordered[node]):
                        groups.append(sorted(group))
    return sorted(groups)
