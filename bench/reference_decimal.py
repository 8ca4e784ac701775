"""Reference timings for the decimal benchmark: the same 28-digit operands and
operations in Python's C decimal module (precision 28, half-even). Prints one
line per operation: name and nanoseconds per operation (best of five runs)."""
import decimal, timeit
from decimal import Decimal as D

decimal.getcontext().prec = 28
decimal.getcontext().rounding = decimal.ROUND_HALF_EVEN
A_TEXT = "1234567890.123456789012345678"
B_TEXT = "9876543.210987654321098765432"
a, b = D(A_TEXT), D(B_TEXT)
# Statements, not lambdas: timeit inlines them in its loop, so no call overhead.
ops = {
    "parse": "D(A_TEXT)",
    "add": "a + b",
    "multiply": "a * b",
    "divide": "a / b",
    "compare": "a < b",
    "to_string": "str(a)",
}
for name, stmt in ops.items():
    n = 200000
    best = min(timeit.repeat(stmt, number=n, repeat=5, globals=globals()))
    print(name, f"{best / n * 1e9:.1f}")
