# Runtime, DataSourceResult and StrategyTrader arrive with the runtime classes.
__all__: list[str]
