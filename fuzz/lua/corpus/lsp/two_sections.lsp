((Setup
Car (Car
	MaxSteeringLock	0.5
)
Drive (Drive
	FrontDiffMaxTorque	300
)
))