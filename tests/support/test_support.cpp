// Shared test helpers are added here as the subsystems land.
