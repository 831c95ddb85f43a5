"""End-to-end test bench: test certificates, the application directory with
the recording curl wrapper, fake services and helpers to run graphs."""
