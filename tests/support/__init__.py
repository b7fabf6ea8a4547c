"""What the test drivers share: the harness and the file readers."""
