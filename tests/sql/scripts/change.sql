-- INSERT, UPDATE and DELETE over the shipped tables, with their rows affected.
INSERT INTO Regional VALUES ('AM', 'Amazonia') COMMIT FLUSH;
INSERT INTO Regional (Regional, CodRegional) VALUES ('Oeste  ', 'OE');
INSERT INTO Areas (Codigo, Descr) SELECT CodPremiacao, Premiacao FROM Premiacoes WHERE Ordem > 10;
SELECT * FROM Areas ORDER BY Codigo;
UPDATE Regional SET Regional = UPPER(Regional) || '!' WHERE CodRegional IN ('AM', 'OE', 'XX');
UPDATE Areas SET Descr = UPPER(p.Premiacao) || '*' FROM Areas JOIN Premiacoes p ON p.CodPremiacao = Areas.Codigo WHERE p.Ordem > 12;
SELECT * FROM Areas ORDER BY Codigo;
DELETE FROM Areas WHERE Codigo IN (SELECT CodPremiacao FROM Premiacoes WHERE Premiacao LIKE 'R%');
DELETE FROM Regional WHERE CodRegional > 'RJ' COMMIT INTERVAL 1 FLUSH;
SELECT * FROM Regional;
SELECT * FROM Areas;
-- A transaction of the script: the changes go with its ROLLBACK.
START TRANSACTION;
DELETE FROM Areas;
UPDATE Premiacoes SET Ordem = Ordem * 10;
ROLLBACK WORK;
SELECT * FROM Areas;
SELECT Premiacao FROM Premiacoes WHERE Ordem = 2;
-- Errors: nothing changes.
INSERT INTO Regional VALUES ('ZZ');
INSERT INTO Regional VALUES (Regional, 'x');
INSERT INTO Areas SELECT Ordem, Premiacao FROM Premiacoes;
UPDATE Regional SET Nada = 1;
UPDATE Regional r SET Regional = 'x' FROM Regional s;
UPDATE Regional SET Regional = 'x' FROM Areas;
DELETE FROM Regional WHERE CodRegional = 'BR' COMMIT FLUSH INTERVAL 2;
UPDATE Premiacoes SET Ordem = 'x';
INSERT INTO Regional VALUES ('BR', 'Brasil de novo');
SELECT * FROM Regional;
-- The program's own statements on its working tables.
CREATE TABLE Parm (Empresa INTEGER, CodRegional CHAR(2));
CREATE TABLE Materiais (Cinsc INTEGER, Seq SMALLINT, CodFormato CHAR(3), Material VARCHAR(512), PRIMARY KEY (Cinsc, Seq, CodFormato));
INSERT INTO Parm
VALUES (12, 'SP');
UPDATE Parm
SET Empresa = 15, CodRegional = 'RJ'
FROM Parm;
SELECT * FROM Parm;
INSERT INTO Materiais VALUES (3, 1, 'FIL', 'filme um') COMMIT FLUSH;
INSERT INTO Materiais VALUES (3, 2, 'FIL', 'filme dois') COMMIT FLUSH;
INSERT INTO Materiais VALUES (3, 1, 'JOR', 'jornal') COMMIT FLUSH;
UPDATE Materiais
SET Material = 'filme 1'
WHERE Cinsc = 3
  AND Seq = 1
  AND CodFormato = 'FIL';
UPDATE Materiais
SET Material = 'jornal 1'
WHERE Cinsc = 3
  AND Seq = 1
  AND Material = 'jornal'
  AND CodFormato = 'JOR'
COMMIT FLUSH;
SELECT * FROM Materiais;
DELETE FROM Materiais
WHERE CodFormato = 'FIL'
  AND Cinsc = 3
COMMIT FLUSH;
SELECT * FROM Materiais;
DROP TABLE Parm;
DROP TABLE Materiais;
