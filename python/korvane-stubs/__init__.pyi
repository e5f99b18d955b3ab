"""The main korvane module exported to Python."""
from . import models as models
from . import runtime as runtime
from . import trader as trader

__all__ = ["models", "trader", "runtime"]
