; savedgames/5slot_gravel.lsp
((Setup
Car (Car
	MaxSteeringLock	0.54
	FrontRollBarStiffness	16000
	RearRollBarStiffness	43000
)
Drive (Drive
	FrontDiffMaxTorque	950
	CenterDiffMaxTorque	1150
	RearDiffMaxTorque	950
	MaxBrakePressureFront	3800000
	MaxBrakePressureRear	2300000
)
WheelLF (WheelLF
	StrutPlatformHeight	0.06
	SteeringRodLength	-0.0025
	WheelAxisInclination	-2.6
	vecOffset	0 0.02 0
)
WheelRF (WheelRF
	StrutPlatformHeight	0.08
	SteeringRodLength	-0.0005
	WheelAxisInclination	-2.2
	vecOffset	0 0.07 0
)
WheelLB (WheelLB
	StrutPlatformHeight	0.065
	SteeringRodLength	-0.0085
	WheelAxisInclination	-2.2
	vecOffset	0 0.04 0
)
WheelRB (WheelRB
	StrutPlatformHeight	0.2
	SteeringRodLength	-0.01
	WheelAxisInclination	-1.4
	vecOffset	0 0.06 0
)
SpringDamperLF (SpringDamperLF
	SpringLength	0.345
	SpringStiffness	59000
	DampingRebound	8300
	DampingBump	3700
	DampingBumpHighSpeed	700
	BumpHighSpeedBreak	0.15
	HelperSpringLength	0.005
	HelperSpringStiffness	10000
	vecOffset	0 0 0
)
SpringDamperRF (SpringDamperRF
	SpringLength	0.305
	SpringStiffness	46000
	DampingRebound	8600
	DampingBump	2000
	DampingBumpHighSpeed	4700
	BumpHighSpeedBreak	0.32
	HelperSpringLength	0.02
	HelperSpringStiffness	2000
	vecOffset	0 0.08 0
)
SpringDamperLB (SpringDamperLB
	SpringLength	0.33
	SpringStiffness	69000
	DampingRebound	8400
	DampingBump	4000
	DampingBumpHighSpeed	1400
	BumpHighSpeedBreak	0.06
	HelperSpringLength	0.02
	HelperSpringStiffness	8500
	vecOffset	0 0.06 0
)
SpringDamperRB (SpringDamperRB
	SpringLength	0.275
	SpringStiffness	53000
	DampingRebound	1700
	DampingBump	4500
	DampingBumpHighSpeed	5000
	BumpHighSpeedBreak	0.46
	HelperSpringLength	0.035
	HelperSpringStiffness	5500
	vecOffset	0 0.04 0
)
TyreLF (TyreLF
	Pressure	275000
	vecOffset	0 0.06 0
)
TyreRF (TyreRF
	Pressure	185000
	vecOffset	0 0.04 0
)
TyreLB (TyreLB
	Pressure	270000
	vecOffset	0 0.02 0
)
TyreRB (TyreRB
	Pressure	185000
	vecOffset	0 0.03 0
)
VehicleControlUnit (VehicleControlUnit
	FrontDiffThrottle_00	0.65
	FrontDiffThrottle_01	0.5
	FrontDiffThrottle_02	0.9
	FrontDiffThrottle_03	0.4
	FrontDiffThrottle_04	0.9
	FrontDiffThrottle_05	0.5
	FrontDiffThrottle_06	0.6
	FrontDiffThrottle_07	0.3
	FrontDiffThrottle_08	0.35
	FrontDiffThrottle_09	1
	FrontDiffThrottle_10	0.85
	FrontDiffBrake_00	1
	FrontDiffBrake_01	0.7
	FrontDiffBrake_02	0.15
	FrontDiffBrake_03	0.9
	FrontDiffBrake_04	0.3
	FrontDiffBrake_05	0.55
	FrontDiffBrake_06	0.25
	FrontDiffBrake_07	0.8
	FrontDiffBrake_08	0.35
	FrontDiffBrake_09	0.55
	FrontDiffBrake_10	0.6
	FrontSpeedMapFactor_00	0.5
	FrontSpeedMapFactor_01	0.9
	FrontSpeedMapFactor_02	0.75
	FrontSpeedMapFactor_03	0.45
	FrontSpeedMapFactor_04	0.35
	FrontSpeedMapFactor_05	1
	FrontSpeedMapFactor_06	0.5
	FrontSpeedMapFactor_07	0.35
	FrontSpeedMapFactor_08	0.6
	FrontSpeedMapFactor_09	0.25
	FrontSpeedMapFactor_10	0.15
	CenterDiffThrottle_00	0.8
	CenterDiffThrottle_01	0.65
	CenterDiffThrottle_02	0.45
	CenterDiffThrottle_03	0.3
	CenterDiffThrottle_04	0.7
	CenterDiffThrottle_05	0.35
	CenterDiffThrottle_06	1
	CenterDiffThrottle_07	0.7
	CenterDiffThrottle_08	0.5
	CenterDiffThrottle_09	0.45
	CenterDiffThrottle_10	0.3
	CenterDiffBrake_00	0
	CenterDiffBrake_01	0.4
	CenterDiffBrake_02	0.1
	CenterDiffBrake_03	0.1
	CenterDiffBrake_04	0.45
	CenterDiffBrake_05	0.5
	CenterDiffBrake_06	0.65
	CenterDiffBrake_07	0.4
	CenterDiffBrake_08	0.95
	CenterDiffBrake_09	0.75
	CenterDiffBrake_10	0.85
	CenterSpeedMapFactor_00	0.55
	CenterSpeedMapFactor_01	0
	CenterSpeedMapFactor_02	0.95
	CenterSpeedMapFactor_03	0.85
	CenterSpeedMapFactor_04	0.85
	CenterSpeedMapFactor_05	0.5
	CenterSpeedMapFactor_06	0.3
	CenterSpeedMapFactor_07	0.25
	CenterSpeedMapFactor_08	0.15
	CenterSpeedMapFactor_09	0.45
	CenterSpeedMapFactor_10	0.2
	LFCenterDiffThrottle_00	0.85
	LFCenterDiffThrottle_01	0.65
	LFCenterDiffThrottle_02	0.1
	LFCenterDiffThrottle_03	0.15
	LFCenterDiffThrottle_04	0.4
	LFCenterDiffThrottle_05	0.6
	LFCenterDiffThrottle_06	0.45
	LFCenterDiffThrottle_07	0.95
	LFCenterDiffThrottle_08	0.5
	LFCenterDiffThrottle_09	0.05
	LFCenterDiffThrottle_10	0.95
	LFCenterDiffBrake_00	0.7
	LFCenterDiffBrake_01	0.9
	LFCenterDiffBrake_02	0
	LFCenterDiffBrake_03	0.8
	LFCenterDiffBrake_04	0.2
	LFCenterDiffBrake_05	0.35
	LFCenterDiffBrake_06	0.4
	LFCenterDiffBrake_07	0.05
	LFCenterDiffBrake_08	0.1
	LFCenterDiffBrake_09	0.35
	LFCenterDiffBrake_10	0.45
	LFCenterSpeedMapFactor_00	0.15
	LFCenterSpeedMapFactor_01	0.85
	LFCenterSpeedMapFactor_02	0.7
	LFCenterSpeedMapFactor_03	0.7
	LFCenterSpeedMapFactor_04	0.8
	LFCenterSpeedMapFactor_05	0.7
	LFCenterSpeedMapFactor_06	0.4
	LFCenterSpeedMapFactor_07	0.25
	LFCenterSpeedMapFactor_08	0.5
	LFCenterSpeedMapFactor_09	0.95
	LFCenterSpeedMapFactor_10	0.65
	RearDiffThrottle_00	0.65
	RearDiffThrottle_01	0.2
	RearDiffThrottle_02	0.15
	RearDiffThrottle_03	0.8
	RearDiffThrottle_04	0.05
	RearDiffThrottle_05	0.6
	RearDiffThrottle_06	0.1
	RearDiffThrottle_07	0.4
	RearDiffThrottle_08	0.15
	RearDiffThrottle_09	0.05
	RearDiffThrottle_10	0.2
	RearDiffBrake_00	0.9
	RearDiffBrake_01	0.1
	RearDiffBrake_02	0.8
	RearDiffBrake_03	0.65
	RearDiffBrake_04	0.15
	RearDiffBrake_05	0.25
	RearDiffBrake_06	0.15
	RearDiffBrake_07	0.75
	RearDiffBrake_08	0.7
	RearDiffBrake_09	0.25
	RearDiffBrake_10	0.9
	RearSpeedMapFactor_00	1
	RearSpeedMapFactor_01	0.6
	RearSpeedMapFactor_02	0.85
	RearSpeedMapFactor_03	0.75
	RearSpeedMapFactor_04	0.2
	RearSpeedMapFactor_05	0.15
	RearSpeedMapFactor_06	0.65
	RearSpeedMapFactor_07	0.15
	RearSpeedMapFactor_08	0
	RearSpeedMapFactor_09	0.9
	RearSpeedMapFactor_10	0.1
	ControlFlags
	+abs
	-tc
)
))