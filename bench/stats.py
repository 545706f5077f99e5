"""Percentiles and the figures every table repeats."""

import math


def percentile(values, p):
    """The p-th percentile (0..100) by nearest rank; None for no values."""
    if not values:
        return None
    ordered = sorted(values)
    rank = max(1, math.ceil(p / 100 * len(ordered)))
    return ordered[rank - 1]


def distribution(values):
    """min, p50, p99 and max of `values`, or Nones."""
    if not values:
        return {"n": 0, "min": None, "p50": None, "p99": None, "max": None}
    return {"n": len(values), "min": min(values), "p50": percentile(values, 50), "p99": percentile(values, 99),
            "max": max(values)}


def ratio(numerator, denominator):
    if numerator is None or not denominator:
        return None
    return numerator / denominator
