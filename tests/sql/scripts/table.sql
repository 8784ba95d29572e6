-- Tables made, changed, renamed, emptied and dropped.
CREATE TABLE Fichas (
 Cinsc INTEGER DESCRIPTION 'Inscrição' NOT NULL,
 Titulo VARCHAR(40) DEFAULT 'Sem título',
 Valor NUMERIC(12,2) MIN 0,
 Sigla CHAR(3) CHARCASE UPPER,
 Criada DATE,
 Notas MEMO,
 PRIMARY KEY (Cinsc) COMPRESS FULL
 DESCRIPTION 'Fichas de teste'
 USER MINOR VERSION 3 USER MAJOR VERSION 2);
CREATE TABLE IF NOT EXISTS Fichas (Outra INTEGER);
INSERT INTO Fichas (Cinsc, Valor, Sigla, Criada) VALUES (1, 10.5, 'abc', '2022-03-01');
INSERT INTO Fichas (Cinsc, Titulo, Valor, Notas) VALUES (2, 'Segunda', 3, 'Uma nota');
SELECT * FROM Fichas;
INSERT INTO Fichas (Cinsc, Valor) VALUES (3, -1);
INSERT INTO Fichas (Titulo) VALUES ('sem inscrição');
CREATE TABLE Fichas (Outra INTEGER);
-- Columns added, moved, redefined and dropped; the rows keep their values.
ALTER TABLE Fichas ADD COLUMN Ordem SMALLINT AT 1, DROP Notas, REDEFINE Titulo Nome VARCHAR(60), REDEFINE Sigla AT 2;
SELECT * FROM Fichas;
ALTER TABLE Fichas ADD Ordem INTEGER;
ALTER TABLE Fichas ADD COLUMN IF NOT EXISTS Ordem INTEGER;
ALTER TABLE Fichas DROP Nada;
ALTER TABLE Fichas DROP COLUMN IF EXISTS Nada;
ALTER TABLE IF EXISTS NaoHa ADD Coluna INTEGER;
ALTER TABLE Fichas REDEFINE Valor INTEGER;
SELECT Cinsc, Valor FROM Fichas;
-- Renamed, emptied, dropped.
RENAME TABLE Fichas TO Inscricoes;
SELECT Cinsc, Nome FROM Inscricoes;
SELECT * FROM Fichas;
EMPTY TABLE Inscricoes;
SELECT * FROM Inscricoes;
EMPTY TABLE IF EXISTS NaoHa;
DROP TABLE Inscricoes;
DROP TABLE IF EXISTS Inscricoes;
SELECT * FROM Inscricoes;
