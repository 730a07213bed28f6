"""Python-side helpers for the _fast_reader module; `fast_reader.distributed` counts on a Dask cluster."""
