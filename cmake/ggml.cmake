# ggml discovery for backend_check (filled in later).
