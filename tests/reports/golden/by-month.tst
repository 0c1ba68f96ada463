Calls by Month
Calls from 1996-01-01 to 2002-12-31		Printed 2003-01-15 10:30
Registered to Pellwick Test Owner
Started	Name	Call Type	Minutes	Cost
January 1996
1996-01-01 00:00	Adam Smith	Internet	5	0.25
1996-01-01 09:05	Brown, Jo	Business	12	0.10
1996-01-02 14:00	O'Brien "Bob"	Personal	61	3.05
1996-01-02 23:59	adam smith	Internet	2	0.10
4 calls in January 1996			80	3.50
February 1996
1996-02-29 10:00	Adam Smith	Fax	30	1.50
1 call in February 1996			30	1.50
June 1997
1997-06-15 12:00	Adam Smith		45	2.25
1 call in June 1997			45	2.25
December 2002
2002-12-31 23:58	Zoë Ångström	E-mail	12	0.60
1 call in December 2002			12	0.60
7 calls in all			167	7.85
	Page 1 of 1
