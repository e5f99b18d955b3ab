import korvane


def test_module_imports():
    assert korvane.__name__ == "korvane"
