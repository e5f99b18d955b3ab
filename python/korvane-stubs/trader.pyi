# The standalone trading class arrives with the live-trading classes.
__all__: list[str]
