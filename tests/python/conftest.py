# The project's Python tests use the module's own pytest plugin: each test
# gets its virtual board from it, as a bench's own suite would.
pytest_plugins = ["marvik.testing"]
