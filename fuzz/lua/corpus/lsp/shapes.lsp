; comment
((S vecPos 1 -2 3.5 CarFlags +abs -tc Mass 900 (Inner x 1)
	Name "two words" y 0.50))