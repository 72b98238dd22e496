"""A projector that speaks the session protocol (port 3620) and receives the image and audio streams
(port 3621), written from the protocol alone. It is the projector of the end-to-end tests and of the
demo; see ../README.md for the command line and the output formats."""
