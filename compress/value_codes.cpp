// Placeholder until the value-code table lands.
