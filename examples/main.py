"""Placeholder main job: imports the extension until the example backtest lands."""
import korvane

print("korvane imported from", korvane.__file__)
